// The whole run as a process: banner, settings summary, the top of the
// listing, the closing message, the exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::run_lumbra2;
using test::run_result;
using test::banner;
using test::dos_path;
using test::fixed_timing;
using test::temp_tree;
using test::without_date_line;

// Settings block of a run without options, printed between the banner and the "Scanning from"
// line. A change to a default or to the wording of the summary has to be made here too.
const std::string default_summary =
    "Screen output Direct  Bold text Yes  File times No  List dirs Yes\n"
    "Hidden files No  Hidden dirs No  Passworded dirs No  Banner files No\n"
    "Access<=1  Privilege<=0\n"
    "Access file @access  Descriptions file @files\n";

// Gives each test its own small board: a root folder with a described file, a games folder without
// a descriptions file, and a secret folder whose access of 9 is above the default limit of 1.
// Together they cover the three outcomes of a walk: complete, done without descriptions, and
// skipped.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The config names the folder to scan by its full path, so runs without /dir start at
        // area.
        tree.write("static", "# board settings\r\nfiles: " + tree.path("area") + "\r\n");
        tree.write("area/@access", "/access=1 /priv=0\r\n");
        tree.write("area/@files", "README.TXT  Read this first\r\n");
        tree.write("area/README.TXT", "hello\r\n");
        tree.write("area/games/@access", "/access=1\r\n");
        // The length is what the size column must show, 1234.
        tree.write("area/games/TETRIS.ZIP", std::string(1234, 'x'));
        tree.write("area/secret/@access", "/access=9\r\n");
        tree.write("area/secret/PLANS.TXT", "x");
        // Has to stay last, because a later write would give its file the current time. The
        // 05-Jan-93 and 14:07 in the expected listings come from this stamp.
        tree.set_all_mtimes(test::fixture_time);
    }

    // Starts the program in the root of the tree, so relative names such as ad.txt are found
    // there. The environment is taken by value because WAFFLE, which leads the program to its
    // config, is added to it for each run.
    run_result run(const std::vector<std::string>& words, std::vector<std::string> env = {})
    {
        env.push_back("WAFFLE=" + tree.path("static"));
        return run_lumbra2(words, tree.root(), env);
    }

    std::string area() const { return tree.path("area"); }
    // Lies outside area, so the listing never shows up among its own entries. The out folder is
    // not part of SetUp: a test that wants this destination to open creates it first.
    std::string listing_file() const { return tree.root() + "/out/list.txt"; }

    temp_tree tree;
};

TEST_F(RunTest, DefaultRunShowsSummaryAndWritesListing)
{
    tree.make_dir("out");
    run_result r = run({"/dest=" + listing_file()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The elapsed seconds differ from run to run, so fixed_timing puts a T in their place before
    // the comparison. The secret folder is refused because its access of 9 exceeds 1, while games
    // only gets a note about its absent '@files' and is still done.
    EXPECT_EQ(fixed_timing(r.out),
              banner + default_summary + "Scanning from " + area() + "   Destination file " + listing_file() +
                  "\n\n" + area() + "  access=1, priv=0, done\n" + area() + "/games  access=1, '@files' not found, done\n" + area() +
                  "/secret  skipping [access too high]\n\nLumbra done, took T seconds.\n");
    // A skipped folder keeps its line in the parent's section but gets no section of its own,
    // which is why secret appears once and PLANS.TXT nowhere. The control files are absent because
    // names starting with '@' are hidden by default.
    EXPECT_EQ(without_date_line(tree.read("out/list.txt")),
              "<date line>\r\n\r\nDirectory of " + area() +
                  ":\r\n\r\n"
                  "games        < DIR >   05-Jan-93   \r\n"
                  "readme.txt         7   05-Jan-93   Read this first\r\n"
                  "secret       < DIR >   05-Jan-93   \r\n"
                  "\r\n\r\nDirectory of " +
                  area() +
                  "/games:\r\n\r\n"
                  "tetris.zip      1234   05-Jan-93   \r\n");
}

TEST_F(RunTest, DefaultListingNameInTheRoot)
{
    // Without /dest the listing goes to allfiles.txt inside the scanned root, and /time adds the
    // hour and minute after the date.
    run_result r = run({"/time"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Scanning from " + area() + "   Destination file " + area() + "/allfiles.txt\n\n"),
              std::string::npos);
    std::string listing = tree.read("area/allfiles.txt");
    EXPECT_NE(listing.find("readme.txt         7   05-Jan-93 14:07   Read this first\r\n"), std::string::npos);
}

TEST_F(RunTest, SummaryShowsEveryPiece)
{
    tree.make_dir("out");
    tree.write("ad.txt", "Call us!\r\n");
    // Turns every yes/no item of the summary away from its default. Capitals in the advert and
    // mail server names check that they are lower-cased, and the second /group checks that groups
    // add up instead of replacing each other.
    run_result r = run({"/dest=" + listing_file(), "/bios", "/plain", "/time", "/nodirs", "/hfiles", "/hdirs",
                        "/pass", "/banner", "/access=5", "/priv=-2", "/group=5,12", "/group=7",
                        "/advert=./AD.TXT", "/mailserv=Head.Txt,Sub/File.txt"});
    EXPECT_EQ(r.status, 0);
    // The join between the two /group options shows as a double comma. The backspace and blank at
    // the end wipe the last comma on a screen, but a captured stream keeps all three characters.
    std::string expected = banner +
                           "Screen output via BIOS  Bold text No  File times Yes  List dirs No\n"
                           "Hidden files Yes  Hidden dirs Yes  Passworded dirs Yes  Banner files Yes\n"
                           "Access<=5  Privilege<=-2  Groups: 5, 12,, 7,\b \n"
                           "Access file @access  Descriptions file @files  Advert file ./ad.txt\n"
                           "Mail Server  header head.txt  sub sub/file.txt\n"
                           "Scanning from " +
                           area();
    // Only the start is compared; the walk that follows is covered by other tests.
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
}

TEST_F(RunTest, GroupsOfFailedItemsShowOnlyTheBackspace)
{
    tree.make_dir("out");
    // The item x yields no group number, yet the Groups part is still printed, with nothing before
    // its backspace.
    run_result r = run({"/dest=" + listing_file(), "/group=x"});
    EXPECT_NE(r.out.find("Access<=1  Privilege<=0  Groups: \b \n"), std::string::npos);
}

TEST_F(RunTest, AdvertAndAppend)
{
    tree.make_dir("out");
    tree.write("out/list.txt", "OLD\r\n");
    tree.write("ad.txt", "Line one\r\nno end");
    tree.write("empty.txt", "");
    run_result r = run({"/dest=" + listing_file(), "/append", "/advert=ad.txt"});
    EXPECT_EQ(r.status, 0);
    std::string listing = tree.read("out/list.txt");
    // The 30 characters are 5 of old text, 10 for the first advert line, 8 for "no end" with the
    // line end added to it, 2 for the blank line and 5 for "Files".
    EXPECT_EQ(listing.substr(0, 30), "OLD\r\nLine one\r\nno end\r\n\r\nFiles");

    // Without /append the old listing is replaced. An empty advert still adds one line end, so two
    // of them come before the date line.
    r = run({"/dest=" + listing_file(), "/advert=empty.txt"});
    EXPECT_EQ(tree.read("out/list.txt").substr(0, 7), "\r\n\r\nFil");

    // A missing advert is reported but does not stop the run: the status stays 0 and the listing
    // opens with its usual single line end. The error shows the name with backslashes, the summary
    // with slashes.
    r = run({"/dest=" + listing_file(), "/advert=Missing/Ad.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Could not open advert file 'missing\\ad.txt'.\n");
    EXPECT_NE(r.out.find("Advert file missing/ad.txt\n"), std::string::npos);
    EXPECT_EQ(tree.read("out/list.txt").substr(0, 13), "\r\nFiles as at");
}

TEST_F(RunTest, RootWithoutBackslashAndDrivePrefix)
{
    tree.make_dir("out");
    // The drive letter is mapped to a host folder through LUMBRA_DRIVE_D, and the messages leave
    // the drive out. An empty /mailserv= still produces its summary line, with no names in it.
    run_result r = run({"/dest=" + listing_file(), "/dir=d:area", "/mailserv="}, {"LUMBRA_DRIVE_D=" + tree.root()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Mail Server  \nScanning from area   Destination file "), std::string::npos);
    EXPECT_NE(r.out.find("\n\narea  access=1, priv=0, done\narea/games  access=1, '@files' not found, done\n"), std::string::npos);
    // The relative path of a sub-directory starts after the root, drive
    // prefix left out.
    EXPECT_NE(tree.read("out/list.txt").find("\r\n\r\nDirectory of games:\r\n\r\ntetris.zip"), std::string::npos);

    // A root that already ends in a backslash gets no second one, so the default name is
    // /area/allfiles.txt, and the walk prints the folder without the trailing slash.
    r = run({"/dir=D:\\AREA\\"}, {"LUMBRA_DRIVE_D=" + tree.root()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Scanning from /area/   Destination file /area/allfiles.txt\n\n/area  access=1"),
              std::string::npos);
    EXPECT_TRUE(tree.exists("area/allfiles.txt"));
}

TEST_F(RunTest, FatalErrorsAndTheirStatuses)
{
    // "/dir=" is 5 characters, so the word has 80, one more than the limit.
    std::string long_word = "/dir=" + std::string(75, 'a');
    // The first two rows fail at different moments: none does not exist, so the file cannot be
    // opened, while /dev/full opens normally and then fails every write for lack of space.
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string err;
    } rows[] = {
        {"destination cannot be opened", {"/dest=" + tree.root() + "/none/x.txt"},
         "Could not open destination file '" + dos_path(tree.root()) + "\\none\\x.txt'\n"},
        {"full device", {"/dest=/dev/full"}, "Could not write destination file '\\dev\\full'\n"},
        {"word over 79 characters", {long_word}, "Command-line word '" + long_word + "' is too long (at most 79 characters)\n"},
    };
    for (const auto& row : rows) {
        run_result r = run(row.words);
        EXPECT_EQ(r.status, 1) << row.name;
        EXPECT_EQ(r.err, row.err) << row.name;
        // The banner comes out before any of these errors is found, and the closing message must
        // not follow one.
        EXPECT_EQ(r.out.substr(0, banner.size()), banner) << row.name;
        EXPECT_EQ(r.out.find("Lumbra done"), std::string::npos) << row.name;
    }
}

TEST_F(RunTest, CompletedNamesThatDoNotFitAreRefused)
{
    // 74 characters plus "allfiles.txt" and the backslash is over 79.
    std::string root = "/" + std::string(72, 'r');
    // The word itself has 5 + 73 = 78 characters and is accepted. Only the completed name is too
    // long: 73 + 1 + 12 = 86.
    run_result r = run({"/dir=" + root});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Default destination file name is too long (at most 79 characters)\n");

    // The config file holds words longer than the command line takes.
    std::string full = "/" + std::string(78, 'r');
    tree.write("long.cfg", "/dir=" + full + "\r\n");
    r = run({"/config=long.cfg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Root directory '\\" + std::string(78, 'r') +
                         "' has no room for its trailing backslash (at most 79 characters)\n");
}

TEST_F(RunTest, HelpAndBannerFirst)
{
    // Help wins over the other words wherever it stands, and a dash and capitals are accepted for
    // it. The unknown /bogus leaves no error.
    run_result r = run({"/time", "-HELP", "/bogus"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, banner.size() + 6), banner + "/adver");
    // The last help line is 72 characters long, line end included.
    EXPECT_EQ(r.out.substr(r.out.size() - 72),
              "Other options may be set in config file - see documentation for details\n");

    // Calls the program directly because run() would add the WAFFLE variable whose absence is
    // tested.
    r = run_lumbra2({}, tree.root(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "WAFFLE enviroment variable undefined.\n");
}

TEST_F(RunTest, EmptyWalkHasNoSectionsButTheDateLine)
{
    tree.make_dir("bare");
    // The folder has no '@access', so the walk skips its very root. The run still counts as a
    // success and leaves a listing with nothing but the date line.
    run_result r = run({"/dir=bare", "/dest=bare.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fixed_timing(r.out.substr(r.out.find("\n\nbare  "))),
              "\n\nbare  skipping ['@access' not found]\n\nLumbra done, took T seconds.\n");
    EXPECT_EQ(without_date_line(tree.read("bare.txt")), "<date line>");
}

TEST_F(RunTest, InterruptEndsTheRunAtOnceWithStatusZero)
{
    // A FIFO as the advert holds the program at a known point: with a writer open and no data
    // sent, its read waits, and the interrupt finds it there.
    std::string fifo = tree.path("advert.fifo");
    test::make_fifo(fifo);
    tree.make_dir("out");
    test::run_options options;
    // Options are built by hand because run() offers no hook for acting while the program runs.
    options.env = {"TZ=UTC", "WAFFLE=" + tree.path("static")};
    options.cwd = tree.root();
    options.while_running = [&](int pid) {
        int writer = test::hold_fifo_writer(fifo);
        test::send_interrupt(pid);
        // The writer stays open until the program has gone, so its read
        // of the advert never ends on its own.
        test::wait_until_ended(pid);
        test::close_fd(writer);
    };
    run_result r = test::run_program({LUMBRA2_BINARY, "/dest=" + listing_file(), "/advert=advert.fifo"}, options);
    // Cancelling is not treated as a failure; the message on standard error is what tells it from
    // a full run.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "\nCancelled.\n");
    // The console log so far, then the blank of the interrupt; no closing message.
    EXPECT_EQ(r.out.substr(0, banner.size()), banner);
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n\n ");
    EXPECT_EQ(r.out.find("Lumbra done"), std::string::npos);
}

TEST_F(RunTest, StatusOnTheTerminalWithBoldOnlyThere)
{
    tree.make_dir("out");
    // An empty NO_COLOR counts as not set, so only a value in it turns bold off. /plain does the
    // same through the settings.
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::vector<std::string> env;
        bool bold;
    } rows[] = {
        {"terminal", {}, {}, true},
        {"NO_COLOR set", {}, {"NO_COLOR=1"}, false},
        {"NO_COLOR empty", {}, {"NO_COLOR="}, true},
        {"plain", {"/plain"}, {}, false},
    };
    for (const auto& row : rows) {
        std::vector<std::string> words = row.words;
        words.push_back("/dest=" + listing_file());
        std::vector<std::string> env = row.env;
        env.push_back("WAFFLE=" + tree.path("static"));
        // The last argument gives the program a terminal. Status text then arrives in r.terminal,
        // apart from standard output in r.out.
        run_result r = run_lumbra2(words, tree.root(), env, true);
        EXPECT_EQ(r.status, 0) << row.name;
        // Standard output holds the banner and the line ends only.
        // Four summary lines, the empty line after the sixth, three
        // directories, the closing message and the line before it.
        EXPECT_EQ(r.out, banner + std::string(11, '\n')) << row.name;
        // Code 22 ends bold only and leaves other attributes of the terminal alone.
        std::string on = "\x1b[1m", off = "\x1b[22m";
        // NO_COLOR suppresses the escapes but not the setting, so "Bold text" still says Yes
        // there. Only the /plain row, the one with words of its own, says No.
        std::string expected_start = row.bold ? "Screen output " + on + "Direct" + off + "  Bold text " + on +
                                                    "Yes" + off
                                              : "Screen output Direct  Bold text " +
                                                    std::string(row.words.empty() ? "Yes" : "No");
        EXPECT_EQ(r.terminal.substr(0, expected_start.size()), expected_start) << row.name;
        // Searches the whole terminal text, so a single bold escape anywhere fails the rows
        // without bold.
        EXPECT_EQ(r.terminal.find("\x1b[1m") != std::string::npos, row.bold) << row.name;
        EXPECT_NE(r.terminal.find("Lumbra done, took"), std::string::npos) << row.name;
    }
}

}  // namespace
}  // namespace lumbra

namespace lumbra {
namespace {

// Uses a tree of its own because the control files have other names here. Backslashes in the
// configured names separate folders, and even a leading one, as in \info\d, is taken below the
// folder being scanned and not from the top of the disk.
TEST(ControlNames, NamesWithSeparatorsArePathsBelowEachDirectory)
{
    test::temp_tree tree;
    tree.write("static", "files: " + tree.path("area") + "\r\nfileacc: ctl\\acc\r\nfileinfo: \\info\\d\r\n");
    tree.write("area/ctl/acc", "/access=1\r\n");
    tree.write("area/info/d", "README.TXT  Described from below\r\n");
    tree.write("area/README.TXT", "x");
    tree.set_all_mtimes(test::fixture_time);
    const std::string a = tree.path("area");
    test::run_result r = test::run_lumbra2({"/dest=" + tree.path("list.txt")}, tree.root(),
                                           {"WAFFLE=" + tree.path("static")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The blank line and the two spaces after the name pick out the first line of the walk; the
    // path alone would match the "Scanning from" line earlier.
    std::size_t walk = r.out.find("\n\n" + a + "  ");
    ASSERT_NE(walk, std::string::npos);
    // The name is joined to each folder in turn: inside ctl the program looks for ctl/ctl/acc,
    // finds none and skips it. No priv is printed for the root because its access file gives none.
    EXPECT_EQ(test::fixed_timing(r.out.substr(walk)),
              "\n\n" + a + "  access=1, done\n" + a + "/ctl  skipping ['ctl\\acc' not found]\n" + a +
                  "/info  skipping ['ctl\\acc' not found]\n\nLumbra done, took T seconds.\n");
    EXPECT_EQ(test::without_date_line(tree.read("list.txt")),
              "<date line>\r\n\r\nDirectory of " + a +
                  ":\r\n\r\n"
                  "ctl          < DIR >   05-Jan-93   \r\n"
                  "info         < DIR >   05-Jan-93   \r\n"
                  "readme.txt         1   05-Jan-93   Described from below\r\n");
}

}  // namespace
}  // namespace lumbra
