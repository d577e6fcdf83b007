// The walk of the file areas, run as the program on small trees: which
// directories get a section, what each section holds, and the console line
// of every directory visited. Listings and console text are compared whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/host.h"
#include "listing/walker.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::temp_tree;
using namespace std::string_literals;

const std::string banner = "Lumbra v2.3 -- A File Listing Compiler for Waffle (LUMBRA2/h for info)\n\n";

// An entry line of a fixture file: every fixture carries 05-Jan-93 14:07.
// The name column: padded to 13 columns, one blank after a longer name.
std::string name_column(const std::string& name)
{
    return name + std::string(name.size() < 13 ? 13 - name.size() : 1, ' ');
}

std::string file_line(const std::string& name, long long size, const std::string& desc = "", bool times = false)
{
    char text[512];
    std::snprintf(text, sizeof text, "%7lld   05-Jan-93%s   %s\r\n", size, times ? " 14:07" : "", desc.c_str());
    return name_column(name) + text;
}

std::string dir_line(const std::string& name, const std::string& desc = "", bool times = false)
{
    char text[512];
    std::snprintf(text, sizeof text, "< DIR >   05-Jan-93%s   %s\r\n", times ? " 14:07" : "", desc.c_str());
    return name_column(name) + text;
}

// The walk's length varies from run to run: "took %.2f seconds." becomes
// "took T seconds.".
std::string without_timing(std::string out)
{
    const std::string took = "took ";
    std::size_t at = out.rfind(took);
    std::size_t end = at == std::string::npos ? at : out.find(" seconds.", at);
    if (end != std::string::npos)
        out.replace(at + took.size(), end - at - took.size(), "T");
    return out;
}

bool has_word(const std::vector<std::string>& words, const std::string& word)
{
    for (const auto& w : words)
        if (w == word)
            return true;
    return false;
}

// The settings summary the driver shows for the option words of these tests.
std::string summary(const std::vector<std::string>& words)
{
    auto yn = [&](const char* word, bool when_present = true) {
        return has_word(words, word) == when_present ? std::string("Yes") : std::string("No");
    };
    std::string text = "Screen output Direct  Bold text Yes  File times " + yn("/time") + "  List dirs " +
                       yn("/nodirs", false) + "\n" + "Hidden files " + yn("/hfiles") + "  Hidden dirs " +
                       yn("/hdirs") + "  Passworded dirs No  Banner files " + yn("/banner") + "\n" +
                       "Access<=1  Privilege<=0\n";
    return text;
}

class WalkTest : public ::testing::Test {
protected:
    struct outcome {
        int status;
        std::string out, err, listing;
    };

    std::string area() const { return tree.path("area"); }

    // Runs the program on the area, with the listing outside it and no
    // date line; every fixture file gets the fixture time first. The walk
    // reads each folder at its turn, and again with eight threads reading
    // ahead: both give the same bytes everywhere.
    outcome run(const std::vector<std::string>& words)
    {
        tree.write("static", "files: " + area() + "\r\n" + static_lines);
        tree.write("heads.cfg", headings);
        tree.set_all_mtimes(test::fixture_time);
        std::vector<std::string> all = {"/config=heads.cfg", "/dest=" + tree.path("out.txt")};
        all.insert(all.end(), words.begin(), words.end());
        test::run_options options;
        options.env = {"WAFFLE=" + tree.path("static")};
        test::run_result r = test::run_lumbra2_both(all, tree.root(), options, tree.path("out.txt"));
        return {r.status, without_timing(r.out), r.err, tree.read("out.txt")};
    }

    // The whole console text of a run whose walk wrote the given lines.
    std::string console(const std::vector<std::string>& words, const std::string& walk,
                        const std::string& mail_line = "",
                        const std::string& files_line = "Access file @access  Descriptions file @files\n")
    {
        return banner + "Configuration file 'heads.cfg': okay\n" + summary(words) + files_line + mail_line +
               "Scanning from " + area() + "   Destination file " + tree.path("out.txt") + "\n\n" + walk +
               "\nLumbra done, took T seconds.\n";
    }

    std::string heading(const std::string& shown) const { return "\r\n\r\nDirectory of " + shown + ":\r\n\r\n"; }

    void expect_run(const char* name, const std::vector<std::string>& words, const std::string& walk,
                    const std::string& listing, const std::string& mail_line = "")
    {
        outcome r = run(words);
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.out, console(words, walk, mail_line)) << name;
        EXPECT_EQ(r.listing, listing) << name;
    }

    temp_tree tree;
    std::string headings = "<f>>";
    std::string static_lines;
};

TEST_F(WalkTest, RefusedSubTreeAndDescriptionsOfEachDirectory)
{
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/@files", "README.TXT  Read this first\r\nOPEN  The open area\r\nNOTE.TXT  Not here\r\n");
    tree.write("area/README.TXT", "hello\r\n");
    tree.write("area/open/@access", "/priv=0\r\n");
    tree.write("area/open/README.TXT", "x");
    tree.write("area/open/deeper/@access", "\r\n");
    tree.write("area/open/deeper/@files", "");
    tree.write("area/open/deeper/NOTE.TXT", "abc");
    tree.write("area/secret/@access", "/access=2\r\n");
    tree.write("area/secret/@files", "PLANS.TXT  Secret plans\r\n");
    tree.write("area/secret/PLANS.TXT", "plans");
    // Allowed on its own, but below a refused directory.
    tree.write("area/secret/inner/@access", "/access=0\r\n");
    tree.write("area/secret/inner/X.TXT", "x");
    tree.write("area/zzz/FILE.TXT", "x");
    tree.write("area/zzz/sub/@access", "\r\n");
    const std::string a = area();
    expect_run("walk", {},
               a + "  access=1, done\n" +
               a + "/open  priv=0, '@files' not found, done\n" +
               a + "/open/deeper  done\n" +
               a + "/secret  skipping [access too high]\n" +
               a + "/zzz  skipping ['@access' not found]\n",
               heading(a) + dir_line("open", "The open area") + file_line("readme.txt", 7, "Read this first") +
                   dir_line("secret") + dir_line("zzz") +
               heading(a + "/open") + dir_line("deeper") + file_line("readme.txt", 1) +
               heading(a + "/open/deeper") + file_line("note.txt", 3));
}

TEST_F(WalkTest, ListDirsOffAndTimes)
{
    tree.write("area/@access", "\r\n");
    tree.write("area/@files", "SUB  A sub-directory\r\nA.TXT  A file\r\n");
    tree.write("area/A.TXT", "a");
    tree.write("area/sub/@access", "\r\n");
    tree.write("area/sub/B.TXT", "bb");
    const std::string a = area();
    expect_run("nodirs", {"/nodirs", "/time"},
               a + "  done\n" + a + "/sub  '@files' not found, done\n",
               heading(a) + file_line("a.txt", 1, "A file", true) + heading(a + "/sub") +
                   file_line("b.txt", 2, "", true));
}

TEST_F(WalkTest, SearchOrderAndShownPaths)
{
    tree.write("area/@access", "\r\n");
    tree.write("area/Zeta.TXT", "z");
    tree.write("area/Beta/@access", "\r\n");
    tree.write("area/Beta/Inner/@access", "\r\n");
    tree.write("area/alpha/@access", "\r\n");
    tree.write("area/alpha/File.Txt", "f");
    const std::string a = area();
    expect_run("order", {},
               a + "  '@files' not found, done\n" +
               a + "/alpha  '@files' not found, done\n" +
               a + "/beta  '@files' not found, done\n" +
               a + "/beta/inner  '@files' not found, done\n",
               heading(a) + dir_line("alpha") + dir_line("beta") + file_line("zeta.txt", 1) +
               heading(a + "/alpha") + file_line("file.txt", 1) +
               heading(a + "/beta") + dir_line("inner") +
               heading(a + "/beta/inner"));
}

TEST_F(WalkTest, SubDirectoriesDifferingOnlyInCase)
{
    // Names equal ignoring case come in byte order; "_" sorts before the
    // letters once they are folded. Each folder holds a file of its own
    // size, so the sections tell them apart.
    struct folder {
        const char* name;
        const char* shown;
        std::string contents;
    } in_search_order[] = {
        {"a_b", "a_b", "1"}, {"AB", "ab", "22"}, {"GAMES", "games", "333"}, {"Games", "games", "4444"},
        {"games", "games", "55555"},
    };
    tree.write("area/@access", "\r\n");
    for (int i : {4, 3, 2, 1, 0}) {
        const folder& f = in_search_order[i];
        tree.write("area/"s + f.name + "/@access", "\r\n");
        tree.write("area/"s + f.name + "/file.txt", f.contents);
    }
    const std::string a = area();
    std::string walk = a + "  '@files' not found, done\n";
    std::string listing = heading(a);
    std::string sections;
    for (const folder& f : in_search_order) {
        walk += a + "/" + f.shown + "  '@files' not found, done\n";
        listing += dir_line(f.shown);
        sections += heading(a + "/" + f.shown) + file_line("file.txt", static_cast<long long>(f.contents.size()));
    }
    expect_run("case", {}, walk, listing + sections);
}

TEST_F(WalkTest, HiddenEntries)
{
    tree.write("area/@access", "\r\n");
    tree.write("area/@note.txt", "note");
    tree.write("area/@hid/@access", "\r\n");
    tree.write("area/@hid/H.TXT", "h");
    tree.write("area/b.txt", "b");
    const std::string a = area();
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string walk, listing;
    } rows[] = {
        {"neither", {}, a + "  '@files' not found, done\n", heading(a) + file_line("b.txt", 1)},
        {"hidden files only: a line, no walk",
         {"/hfiles"},
         a + "  '@files' not found, done\n",
         heading(a) + file_line("@access", 2) + dir_line("@hid") + file_line("@note.txt", 4) + file_line("b.txt", 1)},
        {"hidden dirs only: a walk, no line",
         {"/hdirs"},
         a + "  '@files' not found, done\n" + a + "/@hid  '@files' not found, done\n",
         heading(a) + file_line("b.txt", 1) + heading(a + "/@hid") + file_line("h.txt", 1)},
        {"both",
         {"/hfiles", "/hdirs"},
         a + "  '@files' not found, done\n" + a + "/@hid  '@files' not found, done\n",
         heading(a) + file_line("@access", 2) + dir_line("@hid") + file_line("@note.txt", 4) + file_line("b.txt", 1) +
             heading(a + "/@hid") + file_line("@access", 2) + file_line("h.txt", 1)},
    };
    for (const auto& r : rows)
        expect_run(r.name, r.words, r.walk, r.listing);
}

TEST_F(WalkTest, DotNamesNeverListedNorWalked)
{
    tree.write("area/@access", "\r\n");
    tree.write("area/.profile", "p");
    tree.write("area/.git/@access", "\r\n");
    tree.write("area/.git/HEAD", "x");
    tree.write("area/a.txt", "a");
    const std::string a = area();
    expect_run("dots", {"/hfiles", "/hdirs"}, a + "  '@files' not found, done\n",
               heading(a) + file_line("@access", 2) + file_line("a.txt", 1));
}

TEST_F(WalkTest, BannerFiles)
{
    tree.write("area/@access", "\r\n");
    tree.write("area/@banner", "Welcome\r\nto the board\r\n");
    tree.write("area/A.TXT", "a");
    tree.write("area/nolf/@access", "\r\n");
    tree.write("area/nolf/@banner", "No line end");
    tree.write("area/nolf/B.TXT", "b");
    tree.write("area/none/@access", "\r\n");
    tree.write("area/blank/@access", "\r\n");
    tree.write("area/blank/@banner", "");
    tree.write("area/odd/@access", "\r\n");
    tree.write("area/odd/@banner",
               std::string(5000, 'L') + "\r\n" + "ctl\x01\x1b\x7f and high \x80\xe9\xff\r\n" + "end\x1a" + "after the mark");
    const std::string a = area();
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string walk, listing;
    } rows[] = {
        {"with /banner",
         {"/banner"},
         a + "  '@files' not found, adding @banner, done\n" +
         a + "/blank  '@files' not found, adding @banner, done\n" +
         a + "/nolf  '@files' not found, adding @banner, done\n" +
         a + "/none  '@files' not found, done\n" +
         a + "/odd  '@files' not found, adding @banner, done\n",
         heading(a) + "Welcome\r\nto the board\r\n\r\n" + file_line("a.txt", 1) + dir_line("blank") +
             dir_line("nolf") + dir_line("none") + dir_line("odd") +
         heading(a + "/blank") + "\r\n" +
         heading(a + "/nolf") + "No line end\r\n" + file_line("b.txt", 1) +
         heading(a + "/none") +
         heading(a + "/odd") + std::string(5000, 'L') + "\r\nctl\x01\x1b\x7f and high \x80\xe9\xff\r\nend\r\n"},
        {"without /banner",
         {},
         a + "  '@files' not found, done\n" +
         a + "/blank  '@files' not found, done\n" +
         a + "/nolf  '@files' not found, done\n" +
         a + "/none  '@files' not found, done\n" +
         a + "/odd  '@files' not found, done\n",
         heading(a) + file_line("a.txt", 1) + dir_line("blank") + dir_line("nolf") + dir_line("none") +
             dir_line("odd") +
         heading(a + "/blank") +
         heading(a + "/nolf") + file_line("b.txt", 1) +
         heading(a + "/none") +
         heading(a + "/odd")},
    };
    for (const auto& r : rows)
        expect_run(r.name, r.words, r.walk, r.listing);
}

TEST_F(WalkTest, MailServerMode)
{
    // Both files are named relative to the run's folder, not to the area.
    tree.write("head.txt", "HEADER LINE\r\n");
    tree.write("sub.txt", "SUB TEXT");
    tree.write("area/@access", "\r\n");
    tree.write("area/@banner", "BANNER\r\n");
    tree.write("area/X.TXT", "x");
    tree.write("area/a/@access", "/access=5\r\n");
    tree.write("area/b/@access", "\r\n");
    tree.write("area/b/deep/@access", "\r\n");
    tree.write("area/c/@access", "\r\n");
    const std::string a = area();
    const std::string root_entries = dir_line("a") + dir_line("b") + dir_line("c") + file_line("x.txt", 1);
    const std::string sections_after_b = "\r\n\r\nDirectory of b/deep:\r\n\r\n\r\n\r\nDirectory of c:\r\n\r\n";
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string mail_line, walk, listing;
    } rows[] = {
        {"header and sub file",
         {"/mailserv=head.txt,sub.txt"},
         "Mail Server  header head.txt  sub sub.txt\n",
         a + "  '@files' not found, adding root-dir file, done\n" +
         a + "/a  skipping [access too high]\n" +
         a + "/b  '@files' not found, adding sub-dir file, done\n" +
         a + "/b/deep  '@files' not found, done\n" +
         a + "/c  '@files' not found, done\n",
         "\r\n\r\nHEADER LINE\r\n" + root_entries + "\r\n\r\nSUB TEXTDirectory of b:\r\n\r\n" + dir_line("deep") +
             sections_after_b},
        {"neither file",
         {"/mailserv="},
         "Mail Server  \n",
         a + "  '@files' not found, done\n" +
         a + "/a  skipping [access too high]\n" +
         a + "/b  '@files' not found, done\n" +
         a + "/b/deep  '@files' not found, done\n" +
         a + "/c  '@files' not found, done\n",
         "\r\n\r\n" + root_entries + "\r\n\r\nDirectory of b:\r\n\r\n" + dir_line("deep") + sections_after_b},
        {"files that cannot be opened",
         {"/mailserv=nohead.txt,nosub.txt"},
         "Mail Server  header nohead.txt  sub nosub.txt\n",
         a + "  '@files' not found, [root-dir file not found], done\n" +
         a + "/a  skipping [access too high]\n" +
         a + "/b  '@files' not found, [sub-dir file not found], done\n" +
         a + "/b/deep  '@files' not found, done\n" +
         a + "/c  '@files' not found, done\n",
         "\r\n\r\n" + root_entries + "\r\n\r\nDirectory of b:\r\n\r\n" + dir_line("deep") + sections_after_b},
        {"header without a line end, then the banner",
         {"/mailserv=sub.txt", "/banner"},
         "Mail Server  header sub.txt\n",
         a + "  '@files' not found, adding root-dir file, adding @banner, done\n" +
         a + "/a  skipping [access too high]\n" +
         a + "/b  '@files' not found, done\n" +
         a + "/b/deep  '@files' not found, done\n" +
         a + "/c  '@files' not found, done\n",
         "\r\n\r\nSUB TEXTBANNER\r\n\r\n" + root_entries + "\r\n\r\nDirectory of b:\r\n\r\n" + dir_line("deep") +
             sections_after_b},
        {"sub file only",
         {"/mailserv=,sub.txt"},
         "Mail Server    sub sub.txt\n",
         a + "  '@files' not found, done\n" +
         a + "/a  skipping [access too high]\n" +
         a + "/b  '@files' not found, adding sub-dir file, done\n" +
         a + "/b/deep  '@files' not found, done\n" +
         a + "/c  '@files' not found, done\n",
         "\r\n\r\n" + root_entries + "\r\n\r\nSUB TEXTDirectory of b:\r\n\r\n" + dir_line("deep") + sections_after_b},
    };
    for (const auto& r : rows)
        expect_run(r.name, r.words, r.walk, r.listing, r.mail_line);
}

TEST_F(WalkTest, EmptyDirectoryOfText)
{
    headings = "<f>><d>>";
    tree.write("area/@access", "\r\n");
    tree.write("area/A.TXT", "a");
    tree.write("area/sub/@access", "\r\n");
    tree.write("area/sub/@banner", "Hello\r\n");
    tree.write("area/sub/B.TXT", "b");
    const std::string a = area();
    expect_run("plain sections", {"/banner"},
               a + "  '@files' not found, done\n" + a + "/sub  '@files' not found, adding @banner, done\n",
               "\r\n\r\n" + file_line("a.txt", 1) + dir_line("sub") + "\r\n\r\nHello\r\n\r\n" + file_line("b.txt", 1));
    expect_run("mail-server mode", {"/mailserv="},
               a + "  '@files' not found, done\n" + a + "/sub  '@files' not found, done\n",
               "\r\n\r\n" + file_line("a.txt", 1) + dir_line("sub") + "\r\n\r\n" + file_line("b.txt", 1),
               "Mail Server  \n");
}

TEST_F(WalkTest, NoAccessFileInTheRoot)
{
    tree.write("area/@files", "A.TXT  A file\r\n");
    tree.write("area/A.TXT", "a");
    tree.write("area/sub/@access", "\r\n");
    expect_run("root skipped", {}, area() + "  skipping ['@access' not found]\n", "");
}

TEST_F(WalkTest, ControlFilesNamedByTheStaticFile)
{
    // Names that do not begin with "@" are left out of the listing all the
    // same, whatever the case the files are written in.
    static_lines = "fileacc: acc.ctl\r\nfileinfo: files.bbs\r\n";
    tree.write("area/ACC.CTL", "/access=1\r\n");
    tree.write("area/FILES.BBS", "A.TXT  Described\r\nSUB  Below\r\n");
    tree.write("area/A.TXT", "a");
    tree.write("area/@access", "/deny\r\n");
    tree.write("area/sub/acc.ctl", "\r\n");
    tree.write("area/sub/@files", "B.TXT  Not read\r\n");
    tree.write("area/sub/B.TXT", "b");
    const std::string a = area();
    outcome r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, console({}, a + "  access=1, done\n" + a + "/sub  'files.bbs' not found, done\n", "",
                             "Access file acc.ctl  Descriptions file files.bbs\n"));
    EXPECT_EQ(r.listing, heading(a) + file_line("a.txt", 1, "Described") + dir_line("sub", "Below") +
                             heading(a + "/sub") + file_line("b.txt", 1));
}

TEST_F(WalkTest, DamagedControlFiles)
{
    struct row {
        const char* name;
        std::string access, files;
        std::string verdicts;  // the console line between the path and "done"
        std::string description;
    } rows[] = {
        {"empty access file", "", "A.TXT desc\r\n", "Bad '@access' file\n", ""},
        {"access file of an end-of-file mark", "\x1a", "A.TXT desc\r\n", "Bad '@access' file\n", ""},
        {"binary access file", "\x01\x80\xff/access=1\x7f\x00/deny"s, "A.TXT desc\r\n",
         "access=1, done\n", "desc"},
        {"access line of thousands of characters", std::string(5000, 'x') + "/deny\r\n", "A.TXT desc\r\n", "done\n",
         "desc"},
        {"access line without a line end", "/access=1", "A.TXT desc", "access=1, done\n", "desc"},
        {"end-of-file mark inside the access line", "/access=1\x1a/deny\r\n", "A.TXT desc\r\n", "access=1, done\n",
         "desc"},
        {"empty descriptions file", "\r\n", "", "done\n", ""},
        {"binary descriptions file", "\r\n",
         "\x00\x01\xff\xfe\r\n\x80" "A.TXT\x01\r\nA.TXT \x80\xff ok\x00rest\r\n\x02"s, "done\n",
         "\x80\xff ok"},
        {"descriptions line of thousands of characters", "\r\n", "A.TXT " + std::string(5000, 'd') + "\r\n", "done\n",
         std::string(44, 'd')},
        {"end-of-file mark in the descriptions file", "\r\n", "A.TXT one\r\n\x1a" "A.TXT two\r\n", "done\n", "one"},
    };
    for (const auto& r : rows) {
        tree.write("area/@access", r.access);
        tree.write("area/@files", r.files);
        tree.write("area/A.TXT", "a");
        const std::string a = area();
        bool listed = r.verdicts.find("done") != std::string::npos;
        expect_run(r.name, {}, a + "  " + r.verdicts, listed ? heading(a) + file_line("a.txt", 1, r.description) : "");
    }
}

TEST_F(WalkTest, ControlFilesThatAreFolders)
{
    tree.make_dir("area/@files");
    tree.write("area/@access", "\r\n");
    tree.write("area/A.TXT", "a");
    tree.make_dir("area/sub/@access");
    tree.write("area/sub/B.TXT", "b");
    const std::string a = area();
    expect_run("folders", {},
               a + "  '@files' not found, done\n" + a + "/sub  skipping ['@access' not found]\n",
               heading(a) + file_line("a.txt", 1) + dir_line("sub"));
}

TEST_F(WalkTest, FolderAlreadyOnTheWalkPath)
{
    tree.write("area/@access", "\r\n");
    tree.write("area/other/@access", "\r\n");
    tree.write("area/other/O.TXT", "o");
    tree.write("area/sub/@access", "\r\n");
    // A link back to the root is on the walk path; a link to a sibling is not.
    tree.symlink(area(), "area/sub/up");
    tree.symlink(tree.path("area/other"), "area/sub/peer");
    const std::string a = area();
    expect_run("links", {},
               a + "  '@files' not found, done\n" +
               a + "/other  '@files' not found, done\n" +
               a + "/sub  '@files' not found, done\n" +
               a + "/sub/peer  '@files' not found, done\n" +
               a + "/sub/up  skipping [loop]\n",
               heading(a) + dir_line("other") + dir_line("sub") +
               heading(a + "/other") + file_line("o.txt", 1) +
               heading(a + "/sub") + dir_line("peer") + dir_line("up") +
               heading(a + "/sub/peer") + file_line("o.txt", 1));
}

TEST_F(WalkTest, PathBeyondTheHostLimit)
{
    // Folders side by side, each linked from the one before under a long
    // name: the walk path grows by 251 characters a level. Sixteen levels
    // end 120 characters short of the limit; the seventeenth is beyond it.
    constexpr std::size_t limit = 4096;
    const std::string a = area();
    const std::size_t first = limit - 120 - 15 * 251 - (a.size() + 1) - 1;
    ASSERT_LT(first, 250u);
    const std::string long_name(250, 'n');
    tree.write("area/@access", "\r\n");
    std::string walk = a + "  '@files' not found, done\n", listing = heading(a), shown = a;
    for (int level = 1; level <= 17; ++level) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "flat/f%02d", level);
        tree.write(std::string(folder) + "/@access", "\r\n");
        std::string from = level == 1 ? "area" : "flat/f" + std::string(level <= 10 ? "0" : "") +
                                                    std::to_string(level - 1);
        const std::string name = level == 1 ? std::string(first, 'm') : long_name;
        tree.symlink(tree.path(folder), from + "/" + name);
        listing += dir_line(name);
        shown += "/" + name;
        if (level < 17) {
            walk += shown + "  '@files' not found, done\n";
            listing += heading(shown);
        } else {
            walk += shown + "  skipping [path too long]\n";
        }
    }
    ASSERT_EQ(shown.size() - 251 + 1, limit - 120);
    expect_run("deep", {}, walk, listing);
}

TEST(CopyTextFile, CopiesTheRestUnchanged)
{
    struct row {
        const char* name;
        std::string source, copied;
    } rows[] = {
        {"empty", "", ""},
        {"lines", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"no final line end", "one\r\ntwo", "one\r\ntwo"},
        {"bare line feeds get their carriage returns", "one\ntwo\n", "one\r\ntwo\r\n"},
        {"line of 254 characters", std::string(254, 'a') + "\r\nb", std::string(254, 'a') + "\r\nb"},
        {"line of 255 characters", std::string(255, 'a') + "\r\nb", std::string(255, 'a') + "\r\nb"},
        {"line of thousands of characters", std::string(10000, 'c') + "\r\n", std::string(10000, 'c') + "\r\n"},
        {"end-of-file mark in the middle", "kept\r\n\x1aignored\r\n", "kept\r\n"},
        {"control and high bytes", "\x01\x02\x1b\x7f\x80\xfe\xff\r\n", "\x01\x02\x1b\x7f\x80\xfe\xff\r\n"},
        {"empty lines", "\r\n\r\n\r\n", "\r\n\r\n\r\n"},
    };
    for (const auto& r : rows) {
        host::text_stream source = host::open_text_bytes(r.source);
        std::string bytes;
        host::text_stream dest = host::open_text_sink(&bytes);
        copy_text_file(*source, *dest);
        dest->close();
        EXPECT_EQ(bytes, r.copied) << r.name;
    }

    // From the current position on.
    host::text_stream source = host::open_text_bytes("skipped\r\nrest\r\n");
    char line[255];
    source->read_line(line, sizeof line);
    std::string bytes;
    host::text_stream dest = host::open_text_sink(&bytes);
    copy_text_file(*source, *dest);
    dest->close();
    EXPECT_EQ(bytes, "rest\r\n");
}

}  // namespace
}  // namespace lumbra
