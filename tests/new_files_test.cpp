// New-files listings, totals, --help and --version, run as the program on
// small trees. Files of the new-files runs are dated relative to the moment
// the test starts, so their date columns are masked; everything else of the
// listing, the console, standard error and the exit status is compared whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::banner;
using test::fixed_timing;
using test::run_lumbra2;
using test::run_result;
using test::temp_tree;

// File ages are worked out in seconds, so 7 * day is the same span as the "/new=7" of most rows.
constexpr std::time_t day = 86400;
constexpr std::time_t week = 7 * day;
// More than a run takes to start after the test has dated its files.
constexpr std::time_t start_margin = 60;

// One text for each kind of refused value, with its line end, because standard error is compared
// whole.
const std::string new_days_refused = "Value of option word '/new=' must be a number of days from 1 to 32767\n";

// The date line, which holds the time of the run: a fixed text in its place.
std::string masked(const std::string& listing)
{
    // The pattern takes in the line ends on both sides, so the marker stands for them too and the
    // expected listings continue right after it. A date line in another form is left as it is and
    // makes the comparison fail.
    static const std::regex date_line(
        "\r\nFiles as at (Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
        "[0-9]{4}\r\n");
    return std::regex_replace(listing, date_line, "<date line>");
}

// Each entry's date (and time) column too, for files dated from now.
std::string dates_masked(const std::string& listing)
{
    // The three spaces on either side tie the match to the date column. The optional time is put
    // back through $1, so a time that shows up without "/time" still fails the comparison.
    static const std::regex entry_date("   [0-3][0-9]-[A-Z][a-z]{2}-[0-9]{2,3}( [0-2][0-9]:[0-5][0-9])?   ");
    return std::regex_replace(masked(listing), entry_date, "   DD-Mon-YY$1   ");
}

// Needs the output of dates_masked: it looks for the "DD-Mon-YY" placed there and finds nothing in
// a listing that still has real dates.
std::string times_masked(const std::string& listing)
{
    return std::regex_replace(listing, std::regex("DD-Mon-YY [0-2][0-9]:[0-5][0-9]"), "DD-Mon-YY HH:MM");
}

// An entry line with the date masked, or with the fixture date.
std::string line(const std::string& name, long long size, const std::string& desc = "",
                 const std::string& date = "DD-Mon-YY")
{
    // The name is padded to 13 columns and the size set right in 7. A longer size pushes the rest
    // along, as the ten digits of 5368709121 do. With no description the three spaces after the
    // date remain, as the program writes them.
    char text[512];
    std::snprintf(text, sizeof text, "%-13s%7lld   %s   %s\r\n", name.c_str(), size, date.c_str(), desc.c_str());
    return text;
}

// The two leading line ends end up as blank space between sections; for the first section they
// follow the date line marker directly.
std::string heading(const std::string& shown) { return "\r\n\r\nDirectory of " + shown + ":\r\n\r\n"; }

// Compares the exact spelling, so a row that wants "Yes" in its summary must write "/time" and not
// "-TIME".
bool has(const std::vector<std::string>& words, const std::string& word)
{
    for (const auto& w : words)
        if (w == word)
            return true;
    return false;
}

// googletest builds a new fixture for each test, so tests share no tree. The rows inside one test
// do share it, which is why the loops begin with clear(). A test fills the tree first, "static"
// included, and then calls run().
class ExtrasRun : public ::testing::Test {
protected:
    std::string area() const { return tree.path("area"); }
    std::string out_file() const { return tree.path("out.txt"); }

    // Each run once reading each folder at its turn, once with threads
    // reading ahead: the same bytes.
    run_result run(const std::vector<std::string>& words, bool terminal = false)
    {
        // The destination goes in front of the words of the row and lies inside the tree, where
        // the tests can read it or check that it was never made.
        std::vector<std::string> all = {"/dest=" + out_file()};
        all.insert(all.end(), words.begin(), words.end());
        test::run_options options;
        // WAFFLE names the "static" file, whose "files:" line gives the folder to scan. A test
        // that wants a scan has to write that file before it calls run().
        options.env = {"WAFFLE=" + tree.path("static")};
        options.terminal = terminal;
        return test::run_lumbra2_both(all, tree.root(), options, out_file());
    }

    // The console of a run up to the walk: banner, summary, root and listing.
    std::string console_top(const std::string& before_summary, const std::string& summary_lines) const
    {
        // Joins the parts in the order the program prints them. before_summary holds the
        // configuration file line, if there is one, and the blank line at the end separates the
        // walk.
        return banner + before_summary + summary_lines + "Scanning from " + area() + "   Destination file " +
               out_file() + "\n\n";
    }

    temp_tree tree;
};

// The settings summary of these runs: lines 1 to 4 and the mail-server line.
std::string summary(const std::vector<std::string>& words, const std::string& extra_line,
                    const std::string& mail_line = "")
{
    // Derives the Yes or No from the words of the row, so that a row need not repeat it. The other
    // settings are fixed text, as no row here changes them.
    auto yn = [&](const char* word) { return has(words, word) ? std::string("Yes") : std::string("No"); };
    return "Screen output Direct  Bold text Yes  File times " + yn("/time") + "  List dirs Yes\n" +
           "Hidden files " + yn("/hfiles") + "  Hidden dirs No  Passworded dirs No  Banner files " + yn("/banner") +
           "\nAccess<=1  Privilege<=0\n" + extra_line + "Access file @access  Descriptions file @files\n" + mail_line;
}

// Each row starts from the same tree, alters it through its change function and compares console
// and listing whole. The walk names each folder visited, while the listing has sections just for
// folders with something new.
TEST_F(ExtrasRun, NewFilesListings)
{
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::function<void(const temp_tree&, std::time_t now)> change;
        std::string before_summary, extra_line, mail_line, walk, totals_line, listing;
    };
    // Worked out once, before the loop, so the expected texts rely on the tree keeping its path
    // through clear().
    const std::string root = area();
    const std::string w = "New within 7 days\n";
    // The walk of the base tree with a 7-day window.
    const std::string walk7 = root + "  access=1, done\n" + root + "/games  access=1, '@files' not found, no new files\n" +
                              root + "/old  access=1, '@files' not found, no new files\n" + root +
                              "/old/deeper  access=1, '@files' not found, done\n";
    // STALE.TXT is missing because it lies just outside the window; a date in the future counts as
    // new. The descriptions come from the "@files" written for each row.
    const std::string root7 = heading(root) + line("fresh.txt", 10, "Came in today") + line("future.txt", 30, "Dated ahead");
    const std::string deeper7 = heading(root + "/old/deeper") + line("new.zip", 40);
    auto none = [](const temp_tree&, std::time_t) {};
    // Thirty days is well outside the 7-day window, so after this call no file of the base tree
    // counts as new.
    auto all_old = [](const temp_tree& t, std::time_t now) {
        for (const char* f : {"area/FRESH.TXT", "area/FUTURE.TXT", "area/old/deeper/NEW.ZIP"})
            t.set_mtime(f, now - 30 * day);
    };
    // With one day, FRESH.TXT at almost seven days drops out, while NEW.ZIP and the future date
    // remain.
    const row rows[] = {
        {"window edges and a future date", {"/new=7"}, none, "", w, "", walk7, "",
         "<date line>" + root7 + deeper7},
        {"one day", {"/new=1"}, none, "", "New within 1 day\n", "",
         root + "  access=1, done\n" + root + "/games  access=1, '@files' not found, no new files\n" + root +
             "/old  access=1, '@files' not found, no new files\n" + root +
             "/old/deeper  access=1, '@files' not found, done\n",
         "", "<date line>" + heading(root) + line("future.txt", 30, "Dated ahead") + deeper7},
        {"nothing new at all", {"/new=7"}, all_old, "", w, "",
         root + "  access=1, no new files\n" + root + "/games  access=1, '@files' not found, no new files\n" + root +
             "/old  access=1, '@files' not found, no new files\n" + root +
             "/old/deeper  access=1, '@files' not found, no new files\n",
         "", "<date line>"},
        {"hidden files", {"/new=7", "/hfiles"},
         [](const temp_tree& t, std::time_t now) { t.set_mtime("area/@files", now - 10); }, "", w, "", walk7, "",
         "<date line>" + heading(root) + line("@files", 51) + line("fresh.txt", 10, "Came in today") +
             line("future.txt", 30, "Dated ahead") + deeper7},
        {"banners only in sections written", {"/new=7", "/banner"},
         [](const temp_tree& t, std::time_t) {
             // Both banners are newly written, but "/old" gets no section and so its banner text
             // must not appear. A fresh banner file does not make a folder count as having new
             // files either.
             t.write("area/@banner", "Welcome\r\n");
             t.write("area/old/@banner", "Old stuff\r\n");
         },
         "", w, "",
         root + "  access=1, adding @banner, done\n" + root + "/games  access=1, '@files' not found, no new files\n" +
             root + "/old  access=1, '@files' not found, no new files\n" + root +
             "/old/deeper  access=1, '@files' not found, done\n",
         "", "<date line>" + heading(root) + "Welcome\r\n\r\n" + line("fresh.txt", 10, "Came in today") +
                 line("future.txt", 30, "Dated ahead") + deeper7},
        {"with times", {"/new=7", "/time"}, none, "", w, "", walk7, "",
         "<date line>" + heading(root) + line("fresh.txt", 10, "Came in today", "DD-Mon-YY HH:MM") +
             line("future.txt", 30, "Dated ahead", "DD-Mon-YY HH:MM") + heading(root + "/old/deeper") +
             line("new.zip", 40, "", "DD-Mon-YY HH:MM")},
        {"appended", {"/new=7", "/append"},
         [](const temp_tree& t, std::time_t) { t.write("out.txt", "previous\r\n"); }, "", w, "", walk7, "",
         "previous\r\n<date line>" + root7 + deeper7},
        {"with totals", {"/new=7", "/totals"}, none, "", "New within 7 days  Totals Yes\n", "", walk7,
         "Total: 3 files, 80 bytes in 2 directories\n",
         "<date line>" + root7 + "\r\n2 files, 40 bytes\r\n" + deeper7 + "\r\n1 file, 40 bytes\r\n" +
             "\r\nTotal: 3 files, 80 bytes in 2 directories\r\n"},
        {"from a configuration file", {"/config=new.cfg"},
         [](const temp_tree& t, std::time_t) { t.write("new.cfg", "# nightly\r\n/new=7 /totals\r\n"); },
         "Configuration file 'new.cfg': okay\n", "New within 7 days  Totals Yes\n", "", walk7,
         "Total: 3 files, 80 bytes in 2 directories\n",
         "<date line>" + root7 + "\r\n2 files, 40 bytes\r\n" + deeper7 + "\r\n1 file, 40 bytes\r\n" +
             "\r\nTotal: 3 files, 80 bytes in 2 directories\r\n"},
        {"mail server, the root has nothing new", {"/new=7", "/mailserv=head.txt,sub.txt"},
         [&](const temp_tree& t, std::time_t now) {
             // Must come first, since it also dates NEW.ZIP 30 days back; the next line then
             // brings it into the window again as the first new file the walk meets.
             all_old(t, now);
             t.set_mtime("area/old/deeper/NEW.ZIP", now - day);
             // The header text replaces the heading of the first section written, even though that
             // is "/old/deeper" and not the root. The sub text comes before the heading of "zeta",
             // directly below the root; the deeper "zeta/more" has a plain heading.
             t.write("head.txt", "HEADER\r\n");
             t.write("sub.txt", "SUB\r\n");
             t.write("area/zeta/@access", "/access=1\r\n");
             t.write("area/zeta/LATE.ZIP", std::string(5, 'z'));
             t.write("area/zeta/more/@access", "/access=1\r\n");
             t.write("area/zeta/more/LAST.ZIP", std::string(6, 'l'));
             // Files written in a change function carry the present time, because set_all_mtimes
             // ran before it. The access files are dated back by hand, while LATE.ZIP and LAST.ZIP
             // keep their time and count as new.
             t.set_mtime("area/zeta/@access", now - 30 * day);
             t.set_mtime("area/zeta/more/@access", now - 30 * day);
         },
         "", w, "Mail Server  header head.txt  sub sub.txt\n",
         root + "  access=1, no new files\n" + root + "/games  access=1, '@files' not found, no new files\n" + root +
             "/old  access=1, '@files' not found, no new files\n" + root +
             "/old/deeper  access=1, '@files' not found, adding root-dir file, done\n" + root +
             "/zeta  access=1, '@files' not found, adding sub-dir file, done\n" + root +
             "/zeta/more  access=1, '@files' not found, done\n",
         "",
         "<date line>\r\n\r\nHEADER\r\n" + line("new.zip", 40) + "\r\n\r\nSUB\r\nDirectory of zeta:\r\n\r\n" +
             line("late.zip", 5) + heading("zeta/more") + line("last.zip", 6)},
    };
    for (const row& r : rows) {
        tree.clear();
        // All dates of the row are reckoned from this one moment, which lies before the program
        // starts. The program's own clock can thus be somewhat later but not earlier.
        std::time_t now = std::time(nullptr);
        tree.write("static", "files: " + area() + "\r\n");
        tree.write("area/@access", "/access=1\r\n");
        tree.write("area/@files", "FRESH.TXT  Came in today\r\nFUTURE.TXT  Dated ahead\r\n");
        tree.write("area/FRESH.TXT", std::string(10, 'f'));
        tree.write("area/STALE.TXT", std::string(20, 's'));
        tree.write("area/FUTURE.TXT", std::string(30, 'u'));
        tree.write("area/games/@access", "/access=1\r\n");
        tree.write("area/old/@access", "/access=1\r\n");
        tree.write("area/old/ANCIENT.ZIP", "a");
        tree.write("area/old/deeper/@access", "/access=1\r\n");
        tree.write("area/old/deeper/NEW.ZIP", std::string(40, 'n'));
        // Has to come before the single dates below, which it would otherwise overwrite. At 400
        // days the access and description files fall outside the windows used here.
        tree.set_all_mtimes(now - 400 * day);
        // Inside the window by 60 seconds at the moment now, so it stays inside as long as the
        // program takes its time within that margin.
        tree.set_mtime("area/FRESH.TXT", now - week + start_margin);
        // One second too old already; a later start makes it older still, so no margin is needed
        // on this side.
        tree.set_mtime("area/STALE.TXT", now - week - 1);
        tree.set_mtime("area/FUTURE.TXT", now + 365 * day);
        // An hour old, which puts it inside even the one-day window of "/new=1".
        tree.set_mtime("area/old/deeper/NEW.ZIP", now - 3600);
        // Runs last, so a row can override the contents and dates of the base tree.
        r.change(tree, now);

        run_result res = run(r.words);
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.err, "") << r.name;
        // fixed_timing puts "T" in place of the measured seconds. The "\n" after the walk is the
        // blank line the program prints before its closing lines.
        EXPECT_EQ(fixed_timing(res.out),
                  console_top(r.before_summary, summary(r.words, r.extra_line, r.mail_line)) + r.walk + "\n" +
                      r.totals_line + "Lumbra done, took T seconds.\n")
            << r.name;
        std::string listing = dates_masked(tree.read("out.txt"));
        // Masks times just where the row asks for them; elsewhere an unexpected time stays visible
        // and fails the comparison.
        if (has(r.words, "/time"))
            listing = times_masked(listing);
        EXPECT_EQ(listing, r.listing) << r.name;
    }
}

// Each total is expected twice, on the console and at the end of the listing, while the section
// lines with their own counts appear in the listing alone.
TEST_F(ExtrasRun, Totals)
{
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::function<void(const temp_tree&)> build;
        std::string walk, total, listing;
        // A row that leaves out this last value gets the default text; the row with its own access
        // file name gives another.
        std::string files_line = "Access file @access  Descriptions file @files\n";
    };
    const std::string root = area();
    // The listed form of fixture_time, which all files of these rows get. The dates are thus
    // compared as they are, and just the date line needs masking.
    const std::string fixture = "05-Jan-93";
    const row rows[] = {
        {"no files", {"/totals"},
         [](const temp_tree& t) {
             // The subfolder appears as a "< DIR >" entry but is not counted as a file. The total
             // counts folders with listed files, hence 0 directories here, and an empty section
             // has no count line.
             t.write("area/@access", "/access=1\r\n");
             t.write("area/empty/@access", "/access=1\r\n");
         },
         root + "  access=1, '@files' not found, done\n" + root + "/empty  access=1, '@files' not found, done\n",
         "Total: 0 files, 0 bytes in 0 directories",
         heading(root) + "empty        < DIR >   05-Jan-93   \r\n" + heading(root + "/empty")},
        {"root skipped", {"/totals"}, [](const temp_tree& t) { t.write("area/ONE.TXT", "1"); },
         root + "  skipping ['@access' not found]\n", "Total: 0 files, 0 bytes in 0 directories", ""},
        {"one file of one byte", {"/totals"},
         [](const temp_tree& t) {
             t.write("area/@access", "/access=1\r\n");
             t.write("area/ONE.TXT", "1");
         },
         root + "  access=1, '@files' not found, done\n", "Total: 1 file, 1 byte in 1 directory",
         heading(root) + line("one.txt", 1, "", fixture) + "\r\n1 file, 1 byte\r\n"},
        {"many files, grouped", {"/totals"},
         [](const temp_tree& t) {
             t.write("area/@access", "/access=1\r\n");
             // 999 + 1000 + 1234567 gives the 1,236,566 of the root; the 0 + 1000 of "/more"
             // brings the total to 1,237,566. The empty D.BIN still counts as a file. Sizes in
             // entry lines have no commas, those in the counts do.
             t.write_sparse("area/A.BIN", 999);
             t.write_sparse("area/B.BIN", 1000);
             t.write_sparse("area/C.BIN", 1234567);
             t.write("area/more/@access", "/access=1\r\n");
             t.write("area/more/D.BIN", "");
             t.write_sparse("area/more/E.BIN", 1000);
         },
         root + "  access=1, '@files' not found, done\n" + root + "/more  access=1, '@files' not found, done\n",
         "Total: 5 files, 1,237,566 bytes in 2 directories",
         heading(root) + line("a.bin", 999, "", fixture) + line("b.bin", 1000, "", fixture) +
             line("c.bin", 1234567, "", fixture) + "more         < DIR >   05-Jan-93   \r\n" +
             "\r\n3 files, 1,236,566 bytes\r\n" + heading(root + "/more") + line("d.bin", 0, "", fixture) +
             line("e.bin", 1000, "", fixture) + "\r\n2 files, 1,000 bytes\r\n"},
        {"a sparse file of 5 GiB", {"/totals"},
         [](const temp_tree& t) {
             t.write("area/@access", "/access=1\r\n");
             // 5 * 2^30 is 5368709120, beyond what 32 bits can hold, and ONE.TXT adds the last
             // byte. The LL is needed because the shift would overflow an int.
             t.write_sparse("area/BIG.ISO", 5LL << 30);
             t.write("area/ONE.TXT", "1");
         },
         root + "  access=1, '@files' not found, done\n", "Total: 2 files, 5,368,709,121 bytes in 1 directory",
         heading(root) + line("big.iso", 5LL << 30, "", fixture) + line("one.txt", 1, "", fixture) +
             "\r\n2 files, 5,368,709,121 bytes\r\n"},
        {"control files left out are not counted", {"/totals"},
         [](const temp_tree& t) {
             // Replaces the "static" the loop has just written, to give the access file another
             // name. That file must then be missing from both the listing and the count, though it
             // lies in the same folder as ONE.TXT.
             t.write("static", "files: " + t.path("area") + "\r\nfileacc: access.lst\r\n");
             t.write("area/access.lst", "/access=1\r\n");
             t.write("area/ONE.TXT", "1");
         },
         root + "  access=1, '@files' not found, done\n", "Total: 1 file, 1 byte in 1 directory",
         heading(root) + line("one.txt", 1, "", fixture) + "\r\n1 file, 1 byte\r\n",
         "Access file access.lst  Descriptions file @files\n"},
        {"without a heading text", {"/totals", "/config=heads.cfg"},
         [](const temp_tree& t) {
             // With this configuration the section opens with bare line ends in place of the
             // "Directory of" text; its entries, count line and total are unaffected.
             t.write("heads.cfg", "<d>>");
             t.write("area/@access", "/access=1\r\n");
             t.write("area/ONE.TXT", "1");
         },
         root + "  access=1, '@files' not found, done\n", "Total: 1 file, 1 byte in 1 directory",
         "\r\n\r\n" + line("one.txt", 1, "", fixture) + "\r\n1 file, 1 byte\r\n"},
    };
    for (const row& r : rows) {
        tree.clear();
        // Written before build runs, so that a row may replace it. The folder is made here too,
        // since a row may leave it without an access file.
        tree.write("static", "files: " + area() + "\r\n");
        tree.make_dir("area");
        r.build(tree);
        // After build, so that folders and files made by the row get the fixture date as well.
        tree.set_all_mtimes(test::fixture_time);
        run_result res = run(r.words);
        // The program reports a configuration file between the banner and the summary, so this
        // line is expected just for the row that names one.
        std::string before = has(r.words, "/config=heads.cfg") ? "Configuration file 'heads.cfg': okay\n" : "";
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.err, "") << r.name;
        EXPECT_EQ(fixed_timing(res.out),
                  banner + before + "Screen output Direct  Bold text Yes  File times No  List dirs Yes\n" +
                      "Hidden files No  Hidden dirs No  Passworded dirs No  Banner files No\n" +
                      "Access<=1  Privilege<=0\nTotals Yes\n" + r.files_line + "Scanning from " + area() +
                      "   Destination file " + out_file() + "\n\n" + r.walk + "\n" + r.total +
                      "\nLumbra done, took T seconds.\n")
            << r.name;
        // The listing ends its lines with "\r\n" where the console has "\n", and the total follows
        // a blank line in both.
        EXPECT_EQ(masked(tree.read("out.txt")), "<date line>" + r.listing + "\r\n" + r.total + "\r\n") << r.name;
    }
}

// Checks that the total begins on a line of its own after the last debug note. Just the end of the
// output is compared, because the notes before it are not the subject here.
TEST_F(ExtrasRun, TotalAfterTheDebugNote)
{
    tree.write("static", "files: " + area() + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/ONE.TXT", "1");
    run_result r = run({"/totals", "/debug"});
    EXPECT_EQ(r.status, 0);
    // The number in a debug note can differ from run to run, so it is replaced by "N".
    std::string out = std::regex_replace(fixed_timing(r.out), std::regex("\\(core:[0-9]+\\) "), "(core:N) ");
    const std::string tail = "done\n(core:N) \nTotal: 1 file, 1 byte in 1 directory\nLumbra done, took T seconds.\n";
    // Stops the test if the output is too short; the unsigned subtraction in the next line would
    // otherwise wrap round to a huge offset.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// The value alone is bold, not the words around it. "/new=00007" must show as 7, which proves that
// the number is printed and not the text typed.
TEST_F(ExtrasRun, SummaryLineInBoldOnATerminal)
{
    tree.write("static", "files: " + area() + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    // The escape sequences that switch bold on and back to normal intensity.
    const std::string on = "\x1b[1m", off = "\x1b[22m";
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string line;
    } rows[] = {
        {"new files", {"/new=30"}, "New within " + on + "30" + off + " days"},
        {"one day", {"-NEW=1"}, "New within " + on + "1" + off + " day"},
        {"totals", {"/TOTALS"}, "Totals " + on + "Yes" + off},
        {"both", {"/totals", "/new=00007"}, "New within " + on + "7" + off + " days  Totals " + on + "Yes" + off},
    };
    for (const row& r : rows) {
        // The second argument runs the program on a terminal, whose output is then found in
        // res.terminal.
        run_result res = run(r.words, true);
        EXPECT_EQ(res.status, 0) << r.name;
        // The last item before the line under test, used to find where that line begins. The
        // comparison below takes 12 bytes more than the line, the length of "Access file ", so
        // anything extra between the two would show.
        std::string after = "Privilege<=" + on + "0" + off;
        std::size_t at = res.terminal.find(after);
        ASSERT_NE(at, std::string::npos) << r.name;
        // The terminal shows each line end as "\r\n"; the line ends
        // themselves go to standard output.
        EXPECT_EQ(res.terminal.substr(at + after.size(), r.line.size() + 12), r.line + "Access file ") << r.name;
    }
}

// A refused value must stop the run after the banner: no summary, no scan and no destination file.
TEST_F(ExtrasRun, RefusedDaysBeforeAnythingIsWritten)
{
    tree.write("static", "files: " + area() + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    // 0 and 32768 lie just outside the range. "000007" is refused for its length although its
    // value is 7; five digits, as in "00007", are accepted. The others have a sign, a blank, a tab
    // or text that is no decimal digit.
    const std::vector<std::string> values = {
        "/new=",  "/new=0",     "/new=abc", "/new=32768", "/new=+7", "/new=-7",     "/new= 7",
        "/new=7 ", "/new=000007", "/new=7x", "-NEW=99999", "/new=7,", "/new=0x10", "/new=\t7",
    };
    for (const std::string& word : values) {
        // The valid words on both sides must not save the run, nor add anything to its output.
        run_result r = run({"/time", word, "/totals"});
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_EQ(r.out, banner) << word;
        EXPECT_EQ(r.err, new_days_refused) << word;
        EXPECT_FALSE(tree.exists("out.txt")) << word;
    }

    // The refused value is met while the file is being read, so the console line about the file
    // stops before its "okay" and has no line end.
    tree.write("bad.cfg", "/totals\r\n/new=0\r\n");
    run_result r = run({"/config=bad.cfg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + "Configuration file 'bad.cfg': ");
    EXPECT_EQ(r.err, new_days_refused);
    EXPECT_FALSE(tree.exists("out.txt"));

    // Without the "=" this is no known word, so the message is the general one. Both words are
    // bad, and the first alone is reported.
    r = run({"/new", "/totals=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Bad argument: /new\n");
}

// The version line is the whole output, without a banner. It wins over what stands before or after
// it, even an unknown word or a refused value, so the words cannot simply be handled in order up
// to the first error.
TEST(VersionAndHelp, VersionInPlaceOfTheBanner)
{
    temp_tree tree;
    const std::string expected = std::string("lumbra2 ") + LUMBRA2_VERSION + "\n";
    // Checks the version the build passes in: three numbers with dots between them. regex_match
    // has to match the whole text, so a suffix would fail.
    EXPECT_TRUE(std::regex_match(expected, std::regex("lumbra2 [0-9]+\\.[0-9]+\\.[0-9]+\n")));
    struct row {
        const char* name;
        std::vector<std::string> words;
    } rows[] = {
        {"alone", {"--version"}},
        {"capitals", {"--VERSION"}},
        {"slash lead", {"/-Version"}},
        {"after other words", {"/time", "/new=3", "--version"}},
        {"after a bad word", {"/bogus", "--version"}},
        {"before a refused value", {"--version", "/new=0"}},
        {"with help", {"/h", "--version"}},
    };
    for (const row& r : rows) {
        // No WAFFLE either: nothing of the run is done.
        run_result res = run_lumbra2(r.words, tree.root(), {});
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.out, expected) << r.name;
        EXPECT_EQ(res.err, "") << r.name;
    }
}

// Inside a configuration file the word is an unknown argument, reported after the banner like any
// other.
TEST(VersionAndHelp, VersionIsACommandLineWordOnly)
{
    temp_tree tree;
    tree.write("static", "files: " + tree.path("area") + "\r\n");
    tree.write("v.cfg", "--version\r\n");
    run_result r = run_lumbra2({"/config=v.cfg"}, tree.root(), {"WAFFLE=" + tree.path("static")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + "Configuration file 'v.cfg': ");
    EXPECT_EQ(r.err, "Bad argument: --version\n");

    // The word must match exactly; with a value attached it is treated as an ordinary bad
    // argument.
    r = run_lumbra2({"--version=1"}, tree.root(), {"WAFFLE=" + tree.path("static")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "Bad argument: --version=1\n");
}

// Help keeps the banner, unlike the version, and also works with no WAFFLE set.
TEST(VersionAndHelp, LongHelpIsTheHelpTextAndTheNewerWords)
{
    temp_tree tree;
    // The words are taken in order: "--Help" ends the run with status 0 before "/bogus" is
    // reached, so no error is printed.
    tree.write("h.cfg", "/time --Help /bogus\r\n");
    struct row {
        const char* name;
        std::vector<std::string> words;
        // What the console shows between the banner and the help text. For the configuration file
        // it is the unfinished line about that file, since help comes before the "okay".
        std::string before;
    } rows[] = {
        {"--help", {"--help"}, ""},
        {"capitals", {"--HELP", "/bogus"}, ""},
        {"slash lead", {"/-help"}, ""},
        {"in a configuration file", {"/config=h.cfg"}, "Configuration file 'h.cfg': "},
    };
    for (const row& r : rows) {
        run_result res = run_lumbra2(r.words, tree.root(), {});
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.out, banner + r.before + test::long_help_text) << r.name;
        EXPECT_EQ(res.err, "") << r.name;
    }
}

}  // namespace
}  // namespace lumbra
