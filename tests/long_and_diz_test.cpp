// Long descriptions and the FILE_ID.DIZ of uploads, run as the program on
// small trees: the listing whole, the console whole, standard error and the
// exit status. The archives are made by the test (Python's zipfile and the
// stored formats of tests/support/archives.py, bsdtar for 7z, Debian's arj
// and jlha for ARJ and LHA), dated like every fixture.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <functional>
#include <string>
#include <vector>

#include "formats/arc_format.h"
#include "run/names.h"
#include "support/expected.h"
#include "support/legacy_zips.h"
#include "support/process.h"
#include "support/sanitizers.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::banner;
using test::fixed_timing;
using test::run_result;
using test::temp_tree;

// The width of the columns before a description: 13 for the name, 7 for the size, 3 blanks, 9 for
// the date and 3 blanks make 35. With times the date column grows by the six characters of "
// 14:07", hence 41.
const std::string under(35, ' ');
const std::string under_times(41, ' ');

// Pads a name to 13 columns, so "chess.zip" gets four blanks. A name of 13 characters or more gets
// one blank and pushes the rest of its line to the right.
std::string name_column(const std::string& name)
{
    return name + std::string(name.size() < 13 ? 13 - name.size() : 1, ' ');
}

// Builds the listing's line for a file dated at the fixture time. An empty description still
// leaves the three blanks before the CR LF, and the tests for undescribed uploads rely on that.
std::string file_line(const std::string& name, long long size, const std::string& desc = "", bool times = false)
{
    char text[512];
    std::snprintf(text, sizeof text, "%7lld   05-Jan-93%s   %s\r\n", size, times ? " 14:07" : "", desc.c_str());
    return name_column(name) + text;
}

// The seven characters of "< DIR >" stand where a file has its size, so the date and the
// description keep their columns.
std::string dir_line(const std::string& name, const std::string& desc = "")
{
    return name_column(name) + "< DIR >   05-Jan-93   " + desc + "\r\n";
}

std::string lines_under(const std::vector<std::string>& lines, const std::string& indent = under)
{
    std::string text;
    for (const auto& line : lines)
        text += indent + line + "\r\n";
    return text;
}

std::string heading(const std::string& shown) { return "\r\n\r\nDirectory of " + shown + ":\r\n\r\n"; }

// Compares whole words only: "/new" would not be found in a list that holds "/new=7".
bool has(const std::vector<std::string>& words, const std::string& word)
{
    for (const auto& w : words)
        if (w == word)
            return true;
    return false;
}

// Makes an archive with tests/support/archives.py: members as name and
// bytes, or none for its hostile kinds.
void make_archive(const temp_tree& tree, const std::string& kind, const std::string& relative,
                  const std::vector<std::pair<std::string, std::string>>& members = {})
{
    // Paths and member names go into single quotes for the shell, so none of them may hold a
    // single quote itself.
    std::string command = "python3 '" + std::string(LUMBRA2_SOURCE_DIR) + "/tests/support/archives.py' " + kind +
                          " '" + tree.path(relative) + "'";
    int n = 0;
    for (const auto& [name, bytes] : members) {
        // The bytes go through numbered files in the root of the tree, beside the area and not in
        // it, so they never show in a listing. The member's own name is passed separately, which
        // lets it hold a folder, as in DOCS/FILE_ID.DIZ.
        std::string member_file = "member-" + std::to_string(n++);
        tree.write(member_file, bytes);
        command += " '" + name + "' '" + tree.path(member_file) + "'";
    }
    // In a helper a failed ASSERT returns from the helper alone; the calling test goes on and
    // fails again at its own checks.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A 7z made by bsdtar from members in a folder of their own.
void make_seven_zip(const temp_tree& tree, const std::string& relative,
                    const std::vector<std::pair<std::string, std::string>>& members)
{
    // Files of an earlier call stay in this folder until the tree is cleared. They do no harm,
    // because bsdtar is given each wanted name, and the order of those names is the order of the
    // members.
    tree.make_dir("7z-members");
    std::string names;
    for (const auto& [name, bytes] : members) {
        tree.write("7z-members/" + name, bytes);
        names += " '" + name + "'";
    }
    // Changing into the folder first makes the members bare names; a FILE_ID.DIZ stored under a
    // path would not count as being at the top level.
    std::string command = "cd '" + tree.path("7z-members") + "' && bsdtar -cf '" + tree.path(relative) +
                          "' --format 7zip" + names;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Shared ground of the program runs. A test writes the static file and an area, dates everything
// alike, then calls run; console and listing then give the two texts to compare, the first built
// from the same words and the second read from the destination file.
class DescriptionsRun : public ::testing::Test {
protected:
    std::string area() const { return tree.path("area"); }
    std::string out_file() const { return tree.path("out.txt"); }

    // Each run once reading each folder at its turn, once with threads
    // reading ahead: the same bytes.
    run_result run(const std::vector<std::string>& words, test::run_options options = {})
    {
        // The destination goes first and the words of the test after it. The WAFFLE variable leads
        // the program to the static file in the tree, whose "files:" line names the area, so every
        // test has to write that file before it runs.
        std::vector<std::string> all = {"/dest=" + out_file()};
        all.insert(all.end(), words.begin(), words.end());
        options.env.push_back("WAFFLE=" + tree.path("static"));
        return test::run_lumbra2_both(all, tree.root(), std::move(options), out_file());
    }

    // The console of a run of these words whose walk gives the walk lines.
    std::string console(const std::vector<std::string>& words, const std::string& walk,
                        const std::string& files_line = "Access file @access  Descriptions file @files\n") const
    {
        // Answers "Yes" when the word's presence equals the second argument. For "/nodirs" that
        // argument is false, so "List dirs" reads Yes as long as the word is not given.
        auto yn = [&](const char* word, bool when = true) { return has(words, word) == when ? "Yes" : "No"; };
        // The extra line exists only if at least one of the two words was given, and two blanks
        // part the pieces: "Long Yes  DIZ Yes". Without either word the line is left out
        // altogether, not printed empty.
        std::string extra;
        if (has(words, "/long"))
            extra = "Long Yes";
        if (has(words, "/diz"))
            extra += extra.empty() ? "DIZ Yes" : "  DIZ Yes";
        // The T in the last line stands for the seconds a run took. The real output passes through
        // fixed_timing before it is compared, because that number differs from run to run.
        return banner + "Screen output Direct  Bold text Yes  File times " + yn("/time") + "  List dirs " +
               yn("/nodirs", false) + "\nHidden files " + yn("/hfiles") +
               "  Hidden dirs No  Passworded dirs No  Banner files No\nAccess<=1  Privilege<=0\n" +
               (extra.empty() ? "" : extra + "\n") + files_line + "Scanning from " + area() +
               "   Destination file " + out_file() + "\n\n" + walk + "\nLumbra done, took T seconds.\n";
    }

    // The listing's first line depends on the day of the run, so it is taken out and the expected
    // texts begin with "<date line>" in its place.
    std::string listing() const { return test::without_date_line(tree.read("out.txt")); }

    temp_tree tree;
};

TEST_F(DescriptionsRun, LongDescriptionsInTheListing)
{
    const std::string root = area();
    // Each odd line tests one rule. Blank-led lines before the first entry belong to nothing, a
    // tab leads a continuation as well as blanks do, and a line of blanks alone is skipped.
    // TETRIS.ZIP appears three times: the bare name gives no description, and of the other two the
    // last one wins together with its own line.
    const std::string files =
        "  A line before any entry\r\n"
        "GAMES      Games of every kind\r\n"
        "  for callers of all ages\r\n"
        "CHESS.ZIP  Chess against the computer\r\n"
        "\tThree levels of play\r\n"
        "   \r\n"
        "  with openings from 1900 on, and a long line that is cut\r\n"
        "TETRIS.ZIP\r\n"
        "  belongs to no entry\r\n"
        "tetris.zip Falling blocks\r\n"
        "  the first description's lines\r\n"
        "TETRIS.ZIP Falling blocks, the classic\r\n"
        "  in colour\r\n"
        "OLD.ZIP    An old one\r\n"
        "  and its second line\r\n";
    // Writes the tree that all rows start from. The sizes 10, 20 and 30 tell the files apart and
    // add up to the 60 bytes of the totals row. The sub-directory has an access file but no
    // descriptions file, which is why its walk line says '@files' was not found.
    auto base = [&](const temp_tree& t) {
        t.write("static", "files: " + root + "\r\n");
        t.write("area/@access", "/access=1\r\n");
        t.write("area/@files", files);
        t.write("area/CHESS.ZIP", std::string(10, 'c'));
        t.write("area/TETRIS.ZIP", std::string(20, 't'));
        t.write("area/OLD.ZIP", std::string(30, 'o'));
        t.write("area/games/@access", "/access=1\r\n");
    };
    // The second line is cut at 44 characters, which end with the blank after "line"; that blank
    // stays in the listing.
    const std::string chess = file_line("chess.zip", 10, "Chess against the computer") +
                              lines_under({"Three levels of play", "with openings from 1900 on, and a long line "});
    const std::string games = dir_line("games", "Games of every kind") + lines_under({"for callers of all ages"});
    const std::string old = file_line("old.zip", 30, "An old one") + lines_under({"and its second line"});
    const std::string tetris = file_line("tetris.zip", 20, "Falling blocks, the classic") + lines_under({"in colour"});
    const std::string walk = root + "  access=1, done\n" + root + "/games  access=1, '@files' not found, done\n";
    // The change runs after the common tree is written, so a row may replace or remove parts of
    // it. The files line is stated by a row only where another descriptions file is in use.
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::function<void(const temp_tree&)> change;
        std::string walk, listing;
        std::string files_line = "Access file @access  Descriptions file @files\n";
    };
    // The lines under an entry share its fate: if the entry is left out, by "/nodirs" or because
    // it is the control file itself, they must not slip under the entry before it. Without "/long"
    // the blank-led lines are taken as entries of their own, and since no file bears such a name
    // they leave no trace.
    const row rows[] = {
        {"files and sub-directories", {"/long"}, nullptr, walk,
         heading(root) + chess + games + old + tetris + heading(root + "/games")},
        {"with times", {"/long", "/time"}, nullptr, walk,
         heading(root) + file_line("chess.zip", 10, "Chess against the computer", true) +
             lines_under({"Three levels of play", "with openings from 1900 on, and a long line "}, under_times) +
             name_column("games") + "< DIR >   05-Jan-93 14:07   Games of every kind\r\n" +
             lines_under({"for callers of all ages"}, under_times) +
             file_line("old.zip", 30, "An old one", true) + lines_under({"and its second line"}, under_times) +
             file_line("tetris.zip", 20, "Falling blocks, the classic", true) + lines_under({"in colour"}, under_times) +
             heading(root + "/games")},
        {"a sub-directory left out takes its lines", {"/long", "/nodirs"}, nullptr, walk,
         heading(root) + chess + old + tetris + heading(root + "/games")},
        {"totals count entries, not lines", {"/long", "/totals"}, nullptr,
         walk + "\nTotal: 3 files, 60 bytes in 1 directory", heading(root) + chess + games + old + tetris +
             "\r\n3 files, 60 bytes\r\n" + heading(root + "/games") + "\r\nTotal: 3 files, 60 bytes in 1 directory\r\n"},
        {"a control file left out takes its lines", {"/long"},
         [&](const temp_tree& t) {
             t.write("static", "files: " + root + "\r\nfileinfo: files.bbs\r\n");
             t.write("area/files.bbs", "FILES.BBS  This very file\r\n  its second line\r\n" + files);
             std::remove(t.path("area/@files").c_str());
         },
         root + "  access=1, done\n" + root + "/games  access=1, 'files.bbs' not found, done\n",
         heading(root) + chess + games + old + tetris + heading(root + "/games"),
         "Access file @access  Descriptions file files.bbs\n"},
        {"without the word a blank-led line names an entry", {}, nullptr, walk,
         heading(root) + file_line("chess.zip", 10, "Chess against the computer") +
             dir_line("games", "Games of every kind") + file_line("old.zip", 30, "An old one") +
             file_line("tetris.zip", 20, "Falling blocks, the classic") + heading(root + "/games")},
    };
    for (const row& r : rows) {
        tree.clear();
        base(tree);
        if (r.change)
            r.change(tree);
        // Has to come after the change, since files written by it would otherwise carry today's
        // date instead of 05-Jan-93.
        tree.set_all_mtimes(test::fixture_time);
        run_result res = run(r.words);
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.err, "") << r.name;
        std::string expected_console = console(r.words, r.walk, r.files_line);
        if (has(r.words, "/totals")) {
            // The totals piece comes first on the extra line, and the total
            // line before the end.
            expected_console = fixed_timing(expected_console);
            // Replaces the eight characters of "Long Yes", so that the totals piece stands before
            // it on the same line.
            std::size_t at = expected_console.find("Long Yes");
            expected_console.replace(at, 8, "Totals Yes  Long Yes");
        }
        EXPECT_EQ(fixed_timing(res.out), expected_console) << r.name;
        EXPECT_EQ(listing(), "<date line>" + r.listing) << r.name;
    }
}

TEST_F(DescriptionsRun, LongDescriptionsOfNewFilesOnly)
{
    const std::string root = area();
    tree.write("static", "files: " + root + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/@files", "NEW.ZIP  Fresh\r\n  fresh line\r\nOLD.ZIP  Stale\r\n  stale line\r\n");
    tree.write("area/NEW.ZIP", "n");
    tree.write("area/OLD.ZIP", "o");
    // The order matters: first every file gets the old date, then one is moved to an hour ago. The
    // other way round the new file would be dated back to 1993 and "/new=7" would list neither.
    tree.set_all_mtimes(test::fixture_time);
    std::time_t now = std::time(nullptr);
    tree.set_mtime("area/NEW.ZIP", now - 3600);
    run_result r = run({"/long", "/new=7"});
    EXPECT_EQ(r.status, 0);
    std::string text = listing();
    std::size_t at = text.find("new.zip");
    ASSERT_NE(at, std::string::npos);
    // The date column of the new file moves with the test's clock.
    EXPECT_EQ(text.substr(at + 13, 7), "      1");
    // Position 32 is where the date ends: 13 for the name, 7 for the size, 3 blanks and 9 for the
    // date. The comparison runs to the end of the listing, so it also proves that nothing follows
    // the new file.
    EXPECT_EQ(text.substr(at + 32), "   Fresh\r\n" + under + "fresh line\r\n");
    EXPECT_EQ(text.find("stale"), std::string::npos);
}

// One text with every case of the cleaning: leading blanks, an empty line, a tab, a control byte
// and bytes after the Ctrl-Z. The literal is split before "after" because its "a" would otherwise
// become part of the hex escape.
const std::string diz_text = "  Utility for DOS v1.2\r\n\r\n  with\ttabs and \x01 control\r\n  third\r\n\x1a" "after the end";
// What has to stand under the entry with "/long": the empty line is gone, the tab is a blank and
// the control byte a "?". The leading blanks stay here, while the first line, used as the
// description, loses them.
const std::vector<std::string> diz_more = {"  with tabs and ? control", "  third"};

TEST_F(DescriptionsRun, DescriptionsFromTheArchives)
{
    const std::string root = area();
    const std::vector<std::pair<std::string, std::string>> members = {{"README.TXT", "read me"},
                                                                      {"FILE_ID.DIZ", diz_text}};
    struct row {
        const char* name;
        std::string file;  // the upload's name in the area
        std::function<void(const temp_tree&, const std::string& path)> make;
        bool described;    // by its FILE_ID.DIZ
    };
    // Returns a function that makes the archive later, once the loop has cleared the tree. Kind
    // and members are captured by value, since the parameters are gone by then.
    auto with = [&](const std::string& kind, std::vector<std::pair<std::string, std::string>> m) {
        return [kind, m](const temp_tree& t, const std::string& path) { make_archive(t, kind, path, m); };
    };
    // The name's extension chooses the reader, in either case, and the contents have to agree with
    // it: the same ZIP bytes give a description as UP.ZIP but none as UP.ARJ, UP.RAR or UP.ZOO.
    // Only a FILE_ID.DIZ at the top level counts, and one without any text is treated as if there
    // were none.
    const row rows[] = {
        {"zip, stored", "UP.ZIP", with("zip", members), true},
        {"zip, deflated", "UP.ZIP", with("zip-deflated", members), true},
        {"zip, member name in capitals or not", "UP.ZIP", with("zip", {{"File_Id.Diz", diz_text}}), true},
        {"lzh, level 0", "UP.LZH", with("lzh0", members), true},
        {"lzh, level 1", "UP.LZH", with("lzh1", members), true},
        {"lha, level 2", "up.lha", with("lzh2", members), true},
        {"rar", "UP.RAR", with("rar", members), true},
        {"7z", "Up.7z", [&](const temp_tree& t, const std::string& path) { make_seven_zip(t, path, members); }, true},
        {"a DIZ below the top level", "UP.ZIP", with("zip", {{"DOCS/FILE_ID.DIZ", diz_text}}), false},
        {"no DIZ", "UP.ZIP", with("zip", {{"README.TXT", "read me"}}), false},
        {"a DIZ without text", "UP.ZIP", with("zip", {{"FILE_ID.DIZ", "\r\n   \r\n\x1a" "after"}}), false},
        {"a name that is no archive's", "UP.ZOO", with("zip", members), false},
        {"a zip named as an arj", "UP.ARJ", with("zip", members), false},
        {"a zip named as a rar", "UP.RAR", with("zip", members), false},
        {"an encrypted DIZ", "UP.ZIP", with("zip-encrypted", {}), false},
        {"not an archive at all", "UP.ZIP", [](const temp_tree& t, const std::string& path) { t.write(path, "PK"); },
         false},
        {"an empty file", "UP.ZIP", [](const temp_tree& t, const std::string& path) { t.write(path, ""); }, false},
    };
    for (const row& r : rows) {
        // Every archive is made afresh for each of the two runs, because clear empties the whole
        // tree. With "/long" the later lines are expected only if the upload is described at all.
        for (bool long_lines : {false, true}) {
            tree.clear();
            tree.write("static", "files: " + root + "\r\n");
            tree.write("area/@access", "/access=1\r\n");
            r.make(tree, "area/" + r.file);
            tree.set_all_mtimes(test::fixture_time);
            // The size is read back from the archive made, since it depends on the tool that made
            // it.
            long long size = static_cast<long long>(tree.read("area/" + r.file).size());
            std::vector<std::string> words = {"/diz"};
            if (long_lines)
                words.push_back("/long");
            run_result res = run(words);
            std::string shown = r.file;
            // The listing shows names in lower case. The cast to unsigned char is needed because
            // tolower is undefined for negative values other than EOF.
            for (char& c : shown)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string expected = heading(root) + file_line(shown, size, r.described ? "Utility for DOS v1.2" : "");
            if (r.described && long_lines)
                expected += lines_under(diz_more);
            EXPECT_EQ(res.status, 0) << r.name;
            EXPECT_EQ(res.err, "") << r.name;
            EXPECT_EQ(fixed_timing(res.out),
                      console(words, root + "  access=1, '@files' not found, done\n"))
                << r.name;
            EXPECT_EQ(listing(), "<date line>" + expected) << r.name << (long_lines ? " (long)" : "");
        }
    }
}

TEST_F(DescriptionsRun, OnlyTheFirstThousandMembersOfAnArchiveAreLookedAt)
{
    // A FILE_ID.DIZ as the 1,000th member describes the upload; as the
    // 1,001st it is never reached, whatever the kind of archive.
    const std::string root = area();
    // Gives the stated number of small members and then the FILE_ID.DIZ, so 999 others make it
    // member 1,000 and 1,000 others make it member 1,001. The four digits keep the names distinct
    // and of equal length.
    auto members_then_diz = [](int others) {
        std::vector<std::pair<std::string, std::string>> members;
        for (int i = 0; i < others; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "M%04d.TXT", i);
            members.emplace_back(name, "m");
        }
        members.emplace_back("FILE_ID.DIZ", "The thousandth\r\n");
        return members;
    };
    struct row {
        const char* name;
        std::string file;
        std::string kind;  // of tests/support/archives.py; empty: a 7z made by bsdtar
        int others;        // members before the DIZ
        bool described;
    } rows[] = {
        {"lzh, the 1,000th member", "UP.LZH", "lzh1", 999, true},
        {"lzh, the 1,001st member", "UP.LZH", "lzh1", 1000, false},
        {"rar, the 1,000th member", "UP.RAR", "rar", 999, true},
        {"rar, the 1,001st member", "UP.RAR", "rar", 1000, false},
        {"7z, the 1,000th member", "UP.7Z", "", 999, true},
        {"7z, the 1,001st member", "UP.7Z", "", 1000, false},
    };
    for (const row& r : rows) {
        tree.clear();
        tree.write("static", "files: " + root + "\r\n");
        tree.write("area/@access", "/access=1\r\n");
        // An empty kind chooses bsdtar. Both helpers keep the members in the order of the vector,
        // without which the place of the FILE_ID.DIZ would mean nothing.
        if (r.kind.empty())
            make_seven_zip(tree, "area/" + r.file, members_then_diz(r.others));
        else
            make_archive(tree, r.kind, "area/" + r.file, members_then_diz(r.others));
        tree.set_all_mtimes(test::fixture_time);
        long long size = static_cast<long long>(tree.read("area/" + r.file).size());
        std::string shown = r.file;
        for (char& c : shown)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        run_result res = run({"/diz"});
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.err, "") << r.name;
        EXPECT_EQ(fixed_timing(res.out), console({"/diz"}, root + "  access=1, '@files' not found, done\n")) << r.name;
        EXPECT_EQ(listing(), "<date line>" + heading(root) + file_line(shown, size, r.described ? "The thousandth" : ""))
            << r.name;
    }
}

// A program the test runs from /usr/bin, or none.
bool have_program(const std::string& name) { return access(("/usr/bin/" + name).c_str(), X_OK) == 0; }

TEST_F(DescriptionsRun, StreamedZipsAreReadByTheirCentralDirectory)
{
    // GTEST_SKIP returns from the test, so one missing tool leaves out all the rows, including
    // those that could be made without it.
    for (const char* tool : {"bsdtar", "zip", "python3"})
        if (!have_program(tool))
            GTEST_SKIP() << "no /usr/bin/" << tool << " to make streamed ZIPs with";
    const std::string root = area();
    // The FILE_ID.DIZ last, right before the directory, and first.
    const std::string last = "README.TXT FILE_ID.DIZ", first = "FILE_ID.DIZ README.TXT";
    // Builds a one-line call of Python whose script spans several lines inside the double quotes.
    // Sending the output through cat makes it a pipe that cannot seek, so zipfile cannot go back
    // to fill in the sizes and writes them after each member's data instead. With zip64 those
    // sizes take the 64-bit form.
    auto python = [](const char* method, const char* names, bool zip64 = false) {
        return std::string("python3 -c \"import sys, zipfile\nz = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.") +
               method + ")\nfor n in '" + names + "'.split():\n    with z.open(n, 'w'" +
               (zip64 ? ", force_zip64=True" : "") + ") as m: m.write(open(n, 'rb').read())\nz.close()\" | cat > ";
    };
    // OUT marks the place of the archive's path in each command. With "-a" bsdtar picks the format
    // from the name of the archive, so that path has to end in .zip.
    struct row {
        const char* name;
        std::string command;  // the archive's path follows
    } rows[] = {
        {"bsdtar, deflated", "bsdtar -a -cf OUT " + last},
        {"bsdtar, deflated, the DIZ first", "bsdtar -a -cf OUT " + first},
        {"bsdtar, the DIZ alone", "bsdtar -a -cf OUT FILE_ID.DIZ"},
        {"bsdtar, stored", "bsdtar --format zip --options zip:compression=store -cf OUT " + last},
        {"zip into a pipe, deflated", "zip -q - " + last + " | cat > OUT"},
        {"zip into a pipe, stored", "zip -q -0 - " + last + " | cat > OUT"},
        {"Python onto a stream, deflated", python("ZIP_DEFLATED", last.c_str()) + "OUT"},
        {"Python onto a stream, stored", python("ZIP_STORED", last.c_str()) + "OUT"},
        {"Python onto a stream, bzip2", python("ZIP_BZIP2", last.c_str()) + "OUT"},
        {"Python onto a stream, Zip64 descriptors", python("ZIP_DEFLATED", last.c_str(), true) + "OUT"},
    };
    for (bool long_lines : {false, true}) {
        tree.clear();
        tree.write("static", "files: " + root + "\r\n");
        tree.write("area/@access", "/access=1\r\n");
        tree.write("members/README.TXT", std::string(3000, 'r'));
        tree.write("members/FILE_ID.DIZ", diz_text);
        std::string expected = heading(root);
        std::vector<std::string> names;
        // Unlike the tests above, all rows go into one area and one run, each under a numbered
        // name. The expected lines are put together only after every archive exists and its size
        // is known.
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            std::string file = "stream";
            file += std::to_string(i);
            file += ".zip";
            std::string quoted = "'";
            quoted += tree.path("area/" + file);
            quoted += "'";
            std::string command = rows[i].command;
            // Filled in before the "cd" is put in front: the first OUT found is then the command's
            // own, even if the path of the tree should contain those letters.
            command.replace(command.find("OUT"), 3, quoted);
            command.insert(0, "cd '" + tree.path("members") + "' && ");
            ASSERT_EQ(std::system(command.c_str()), 0) << rows[i].name;
            names.push_back(file);
        }
        tree.set_all_mtimes(test::fixture_time);
        // In the search order of the folder: by name.
        std::sort(names.begin(), names.end());
        for (const auto& file : names) {
            expected += file_line(file, static_cast<long long>(tree.read("area/" + file).size()), "Utility for DOS v1.2");
            if (long_lines)
                expected += lines_under(diz_more);
        }
        std::vector<std::string> words = {"/diz"};
        if (long_lines)
            words.push_back("/long");
        run_result res = run(words);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(listing(), "<date line>" + expected) << (long_lines ? "with /long" : "");
    }
}

TEST_F(DescriptionsRun, WhatIsNeverReadAsAnArchive)
{
    const std::string root = area();
    const std::vector<std::pair<std::string, std::string>> members = {{"FILE_ID.DIZ", "From the archive\r\n"}};
    tree.write("static", "files: " + root + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    // DESC.ZIP has a description here and a FILE_ID.DIZ inside. The descriptions file has to win,
    // so the words from the archive may not appear on its line.
    tree.write("area/@files", "DESC.ZIP  The operator's words\r\n");
    make_archive(tree, "zip", "area/DESC.ZIP", members);
    make_archive(tree, "zip", "area/UP.ZIP", members);
    // A folder and a FIFO by an archive's name, and a link to an upload.
    tree.write("area/FOLDER.ZIP/@access", "/access=1\r\n");
    // Opening a FIFO for reading waits until somebody writes to it. A program that tried to read
    // this one as an archive would hang, so the mere end of the run is part of the check.
    test::make_fifo(tree.path("area/PIPE.ZIP"));
    tree.symlink("UP.ZIP", "area/LINKED.ZIP");
    tree.set_all_mtimes(test::fixture_time);
    // Serves for the link as well: linked.zip is listed with the size of the file it points to and
    // takes its description from there.
    long long size = static_cast<long long>(tree.read("area/UP.ZIP").size());
    long long desc_size = static_cast<long long>(tree.read("area/DESC.ZIP").size());

    // The folder with an archive's name is walked like any sub-directory, which gives it a walk
    // line and a heading of its own.
    run_result r = run({"/diz"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixed_timing(r.out), console({"/diz"}, root + "  access=1, done\n" + root +
                                                          "/folder.zip  access=1, '@files' not found, done\n"));
    EXPECT_EQ(listing(), "<date line>" + heading(root) + file_line("desc.zip", desc_size, "The operator's words") +
                             dir_line("folder.zip") + file_line("linked.zip", size, "From the archive") +
                             file_line("pipe.zip", 0) + file_line("up.zip", size, "From the archive") +
                             heading(root + "/folder.zip"));

    // Without the word no archive is read, and the listing is as it was.
    r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listing(), "<date line>" + heading(root) + file_line("desc.zip", desc_size, "The operator's words") +
                             dir_line("folder.zip") + file_line("linked.zip", size) + file_line("pipe.zip", 0) +
                             file_line("up.zip", size) + heading(root + "/folder.zip"));
}

TEST_F(DescriptionsRun, AnArchiveTheRunMayNotReadIsSilent)
{
    const std::string root = area();
    const std::vector<std::pair<std::string, std::string>> members = {{"FILE_ID.DIZ", "From the archive\r\n"}};
    tree.write("static", "files: " + root + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    make_archive(tree, "zip", "area/LOCKED.ZIP", members);
    make_archive(tree, "zip", "area/OPEN.ZIP", members);
    std::remove(tree.path("member-0").c_str());
    tree.set_all_mtimes(test::fixture_time);
    // The destination is made beforehand and opened to everyone, because the run may belong to
    // another user, who could not create a file in a folder of mode 0755. The modes of the root
    // folder and the static file let that user get in and read.
    tree.write("out.txt", "");
    tree.set_mode("", 0755);
    tree.set_mode("static", 0644);
    tree.set_mode("out.txt", 0666);
    tree.set_mode("area/LOCKED.ZIP", 0);
    // Taken from OPEN.ZIP because the other one can no longer be read by an ordinary user. Both
    // were made from the same members, so the size holds for both lines.
    long long size = static_cast<long long>(tree.read("area/OPEN.ZIP").size());

    // Root reads everything; the mode binds an ordinary user only.
    test::run_options options;
    if (test::running_as_root())
        options.uid = 65534;
    run_result r = run({"/diz"}, options);
    // Status 126 is taken to mean that the program could not be started as that user, which says
    // nothing about the archives; the test is then skipped, not failed.
    if (r.status == 126)
        GTEST_SKIP() << "cannot run the program as the user nobody (65534)";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixed_timing(r.out), console({"/diz"}, root + "  access=1, '@files' not found, done\n"));
    EXPECT_EQ(listing(), "<date line>" + heading(root) + file_line("locked.zip", size) +
                             file_line("open.zip", size, "From the archive"));
}

TEST_F(DescriptionsRun, HostileArchivesGiveNoDescription)
{
    const std::string root = area();
    // The kind is passed on to archives.py. The row with an empty kind is the 7z, whose bytes are
    // written out further down, but it still takes part in the checks of the listing.
    struct row {
        const char* kind;
        const char* file;
    } rows[] = {
        {"zip-bomb", "BOMB.ZIP"},          {"zip-claims-4g", "CLAIMS.ZIP"},     {"zip-cd-outside", "OUTSIDE.ZIP"},
        {"zip-many", "MANY.ZIP"},          {"zip-truncated", "CUT.ZIP"},        {"lzh-huge-header", "HUGE.LZH"},
        {"lzh-huge-extended", "EXT.LZH"},  {"rar-claims-4g", "CLAIMS.RAR"},     {"", "COUNTS.7Z"},
        {"arc-claims-4g", "CLAIMS.ARC"},   {"arc-past-the-end", "PAST.ARC"},    {"arc-full-tree", "TREE.ARC"},
        {"arc-node-loop", "LOOP.ARC"},     {"arc-code-past", "CODE.ARC"},       {"arc-wrong-crc", "CRC.ARC"},
        {"arc-many", "MANY.ARC"},          {"arc-truncated", "CUT.ARC"},
    };
    tree.write("static", "files: " + root + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    for (const row& r : rows)
        if (*r.kind)
            make_archive(tree, r.kind, std::string("area/") + r.file);
    // A DIZ that inflates to 256 MiB: only its first 4,096 bytes are read.
    make_archive(tree, "zip-diz-bomb", "area/TEXT.ZIP");
    // A DIZ packed to a line and 127 MiB of blanks: 4,096 bytes are made.
    make_archive(tree, "arc-runs-bomb", "area/RUNS.ARC");
    // A 7z whose header declares counts that would take gigabytes (found
    // by the fuzz target): the reader asks for them, never holds them.
    const std::string counts_hex =
        "377abcaf271c000316ad80004f000000000000006e000000000000002437d5c200106150e86935a1748bee278a625b77"
        "f810e74ac772a2da83f8df2ddaf08de4a4368d07e9d3df93364a2cf6991b58240f6327aec6093e950d1529fe3dd662f9"
        "04eeb71ac68f95a942bfff2b1a00000104060001094f00070b01000123030101055d000080000c4500080a01d4fb28df"
        "000005e2111900460049004c0045005f00490044002e00440049005a000000140a010000da4faa027fb701120a010068"
        "b0384e5198dd01130a010096f5384e5198dd01150601002080a4810000";
    std::string counts;
    // Two hex digits make one byte: "37" gives 0x37. The bound i + 1 keeps the loop from starting
    // on a single digit at the end.
    for (std::size_t i = 0; i + 1 < counts_hex.size(); i += 2)
        counts += static_cast<char>(std::stoi(counts_hex.substr(i, 2), nullptr, 16));
    tree.write("area/COUNTS.7Z", counts);
    tree.set_all_mtimes(test::fixture_time);

    // The limit of 64 MiB is left off under the address sanitizer, which reserves far more address
    // space than that for itself.
    test::run_options options;
    // Flat memory: the whole run stays within an address space a fraction
    // of what any of them claims or inflates to.
    if (!test::address_sanitizer)
        options.memory_limit = 64UL << 20;
    run_result r = run({"/diz", "/long"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string text = listing();
    for (const row& row : rows) {
        std::string shown = row.file;
        for (char& c : shown)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The line break before the name and the blank after it make sure that the whole name at
        // the start of a line is found, not a part of another entry.
        std::size_t at = text.find("\r\n" + shown + " ");
        ASSERT_NE(at, std::string::npos) << row.file;
        std::size_t end = text.find("\r\n", at + 2);
        // The line has to end in the three blanks that follow the date, which means an empty
        // description. The next line may not begin with a blank, since that would be a long
        // description under the entry.
        EXPECT_EQ(text.substr(end - 3, 5), "   \r\n") << row.file;
        EXPECT_NE(text.substr(end + 2, 1), " ") << row.file;
    }
    // One description and exactly nine lines under it are shown, however many lines the text
    // unpacks to.
    EXPECT_NE(text.find("   Text of a bomb\r\n" + lines_under(std::vector<std::string>(9, "Text of a bomb"))),
              std::string::npos);
    // "Text of a bomb" and one blank are 15 characters, so 29 more blanks fill the 44 to which the
    // description is cut. The blanks at the end are kept, not trimmed.
    const std::string blanks(44 - 15, ' ');
    EXPECT_NE(text.find("   Text of a bomb " + blanks + "\r\n"), std::string::npos);
}

// A FILE_ID.DIZ as the listing shows it: of its first 4,096 bytes, up to
// a Ctrl-Z and without its colour, the lines (a CR before the LF or the
// end dropped, a tab a blank, any other control byte "?") that hold more
// than blanks; the first without its leading blanks is the description,
// the next nine go under the entry, each cut at 44 characters.
std::pair<std::string, std::vector<std::string>> shown_diz(std::string bytes)
{
    // The order of the cuts counts: first the 4,096 bytes, then the Ctrl-Z, then the colour
    // sequences. The limit therefore applies to the raw bytes, and a sequence uses up part of it
    // though it never shows. Without a Ctrl-Z find gives npos, and substr keeps everything.
    bytes = bytes.substr(0, 4096);
    bytes = without_ansi_sequences(bytes.substr(0, bytes.find('\x1a')));
    std::vector<std::string> kept;
    for (std::size_t start = 0; start < bytes.size();) {
        // A last line without LF ends at the end of the text. The step to end + 1 then goes past
        // the size, and the loop stops.
        std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The cast keeps bytes of 128 and above as they are; with a signed char they would be
        // negative, fall below 32 and turn into "?".
        for (char& c : line)
            if (c == '\t')
                c = ' ';
            else if (static_cast<unsigned char>(c) < 32 || c == 127)
                c = '?';
        if (line.find_first_not_of(' ') != std::string::npos)
            kept.push_back(line);
        start = end + 1;
    }
    // Nothing but blank lines gives an empty description and no further lines, the same as an
    // upload without a FILE_ID.DIZ.
    if (kept.empty())
        return {};
    std::vector<std::string> more;
    for (std::size_t i = 1; i < kept.size() && i <= 9; ++i)
        more.push_back(kept[i].substr(0, 44));
    return {kept[0].substr(kept[0].find_first_not_of(' ')).substr(0, 44), more};
}

TEST_F(DescriptionsRun, UploadsOfTheEarly1990sShrunkImplodedAndDeflated)
{
    LUMBRA_NEED_UNZIP();
    LUMBRA_NEED_UPLOADS(folder);
    const std::string root = area();
    tree.write("static", "files: " + root + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    // The rows are in the order of the listing, by name, because the expected text is put together
    // while going through them.
    struct row {
        const char* upload;
        const char* diz;  // its FILE_ID.DIZ, as its directory spells it
    } rows[] = {
        {"sweep162.zip", "File_id.diz"},  // deflated, among imploded members
        {"tnport03.zip", "FILE_ID.DIZ"},  // shrunk
        {"zip221.zip", "File_id.diz"},    // deflated, among shrunk and imploded members
    };
    std::string expected = heading(root);
    for (const auto& r : rows) {
        const std::string bytes = test::file_bytes(*folder + "/" + r.upload);
        tree.write(std::string("area/") + r.upload, bytes);
        // The expected words come from unzip, a decoder independent of the program, and then go
        // through the same rules of display. The check for an empty description keeps a failed
        // extraction from passing as an upload without text.
        auto [description, more] = shown_diz(test::unzip_member(*folder + "/" + r.upload, r.diz));
        ASSERT_FALSE(description.empty()) << r.upload;
        expected += file_line(r.upload, static_cast<long long>(bytes.size()), description) + lines_under(more);
    }
    tree.set_all_mtimes(test::fixture_time);
    const std::vector<std::string> words = {"/diz", "/long"};
    run_result res = run(words);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(fixed_timing(res.out), console(words, root + "  access=1, '@files' not found, done\n"));
    EXPECT_EQ(listing(), "<date line>" + expected);
}


// An archive of one member of a real upload's, renamed FILE_ID.DIZ: its
// header and data as they are, but for the name.
std::string arc_member_as_diz(const std::string& upload, const std::string& member)
{
    const std::string bytes = test::file_bytes(upload);
    // Gives the ARC reader its bytes from memory. An offset past the end yields an empty string,
    // because substr would throw there; a count that runs over the end is simply shortened.
    const zip_read read = [&bytes](std::uint64_t offset, std::size_t count) {
        return offset < bytes.size() ? bytes.substr(static_cast<std::size_t>(offset), count) : std::string();
    };
    for (const arc_member& m : arc_members(read, bytes.size())) {
        if (m.name != member)
            continue;
        // Members of method 1 have a header of another size than the rest, and the start of the
        // header is found by counting back from the data. The wrong size would cut the member out
        // at the wrong byte.
        const std::size_t header = m.method == 1 ? arc_old_header_size : arc_header_size;
        std::string one = bytes.substr(static_cast<std::size_t>(m.data_at) - header, header + m.compressed_size);
        std::string name("FILE_ID.DIZ");
        // Filled with NULs to the full width of the field, so that nothing of a longer old name
        // stays behind. The field starts at byte 2, after the mark and the method.
        name.resize(arc_name_size, '\0');
        one.replace(2, arc_name_size, name);
        // An archive ends with a mark followed by the end byte in place of a method; with these
        // two bytes the single member is a complete archive.
        return one + static_cast<char>(arc_mark) + static_cast<char>(arc_end);
    }
    // The helper returns a value and so cannot use ASSERT, which needs a void function. The
    // failure is recorded, and the caller goes on with an empty archive.
    ADD_FAILURE() << "no " << member << " in " << upload;
    return {};
}

TEST_F(DescriptionsRun, ArcUploadsAndStreamedZipsInOneListing)
{
    for (const char* tool : {"nomarch", "arc", "bsdtar"})
        if (!have_program(tool))
            GTEST_SKIP() << "no /usr/bin/" << tool << " (Debian packages nomarch, arc, libarchive-tools)";
    // Tries two places relative to the sources and takes a folder only if LADDER.ARC is in it. If
    // both exist, the second one is used, as the loop does not stop at the first.
    std::optional<std::string> uploads;
    for (const char* up : {"/../shared/testdata/legacy-archives", "/../../shared/testdata/legacy-archives"})
        if (std::filesystem::is_regular_file(std::string(LUMBRA2_SOURCE_DIR) + up + "/LADDER.ARC"))
            uploads = std::string(LUMBRA2_SOURCE_DIR) + up;
    if (!uploads)
        GTEST_SKIP() << "the uploads of shared/testdata/legacy-archives are not here";
    const std::string root = area();
    tree.write("static", "files: " + root + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/@files", "DESCRIBE.ARC  The operator's words\r\n");
    // Colour sequences stand before, inside and between the words, and the text ends in a CR
    // without LF. Shown, it is "Zapper 2.0 - the door game", with "  for two players" under it:
    // the blanks after the second sequence remain.
    const std::string colour = "\x1b[1;33mZapper\x1b[0m 2.0 - the door game\r\n\x1b[0;36m  for two players\x1b[0m\r";
    tree.write("members/FILE_ID.DIZ", colour);
    tree.write("members/README.TXT", std::string(5000, 'r'));
    // Runs a tool inside the folder of members, so that the archives hold bare names, and drops
    // what the tool prints.
    auto made = [&](const std::string& command) {
        const std::string line = "cd '" + tree.path("members") + "' && " + command + " >/dev/null";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    };
    made("arc a '" + tree.path("area/ZAPPER.ARC") + "' README.TXT FILE_ID.DIZ");
    made("arc aq '" + tree.path("area/SQUASHED.ARC") + "' FILE_ID.DIZ README.TXT");
    made("arc a '" + tree.path("area/DESCRIBE.ARC") + "' FILE_ID.DIZ");
    made("bsdtar --format zip -cf '" + tree.path("area/STREAM.ZIP") + "' README.TXT FILE_ID.DIZ");
    // A FILE_ID.DIZ whose CRC-16 is wrong gives nothing.
    std::string wrong = tree.read("area/DESCRIBE.ARC");
    // Byte 23 is the low byte of the CRC: mark and method take 2 bytes, the name 13, the packed
    // size 4, date and time 2 each. Flipping one bit makes the CRC wrong for certain and leaves
    // the packed data untouched.
    wrong[23] = static_cast<char>(wrong[23] ^ 1);
    tree.write("area/WRONG.ARC", wrong);
    // Real uploads as they are (none holds a FILE_ID.DIZ), and members of
    // theirs of each method under that name.
    for (const char* upload : {"LADDER.ARC", "B5-CLOCK.ARC"})
        tree.write(std::string("area/") + upload, test::file_bytes(*uploads + "/" + upload));
    // Each row takes one member out of a real upload and makes it the FILE_ID.DIZ of a new archive
    // in the area.
    struct real {
        const char* file;
        const char* upload;
        const char* member;
    } reals[] = {
        {"STORED.ARC", "TESTPICS.ARC", "TESTCLK.PQS"}, {"PACKED.ARC", "LADDER.ARC", "LADDER.DAT"},
        {"SQUEEZED.ARC", "LADDER.ARC", "LADDER.SCR"},  {"CRUNCHED.ARC", "B5-CLOCK.ARC", "B5-TIME.INF"},
        {"SQUASH9.ARC", "B5-CLOCK.ARC", "TIME2.ASM"},
    };
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> expected_diz;
    for (const auto& r : reals) {
        const std::string path = *uploads + "/" + r.upload;
        tree.write(std::string("area/") + r.file, arc_member_as_diz(path, r.member));
        test::run_options options;
        options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
        // nomarch unpacks the member from the original upload to its standard output. The expected
        // text thus comes from another decoder, while the program has to read the archive with the
        // renamed member.
        run_result x = test::run_program({"/usr/bin/nomarch", "-p", "-U", path, r.member}, options);
        ASSERT_EQ(x.status, 0) << r.upload << " " << r.member;
        expected_diz[r.file] = shown_diz(x.out);
        ASSERT_FALSE(expected_diz[r.file].first.empty()) << r.member;
    }
    tree.set_all_mtimes(test::fixture_time);
    // A lambda, since the sizes are needed again for every line of both rounds; the archives
    // themselves are made once and stay as they are.
    auto size_of = [&](const std::string& file) {
        return static_cast<long long>(tree.read("area/" + file).size());
    };
    const std::vector<std::string> zapper_more = {"  for two players"};
    for (bool long_lines : {false, true}) {
        // Puts together one entry with the file name in lower case, and adds the further lines
        // only in the round with "/long".
        auto line = [&](const std::string& file, const std::string& desc, const std::vector<std::string>& more) {
            std::string shown = file;
            for (char& c : shown)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return file_line(shown, size_of(file), desc) + (long_lines ? lines_under(more) : "");
        };
        auto real_line = [&](const std::string& file) {
            return line(file, expected_diz[file].first, expected_diz[file].second);
        };
        // Entries in the order of the listing, by name; SQUASH9 comes before SQUASHED because a
        // digit sorts before a letter. DESCRIBE.ARC keeps the words from the descriptions file
        // although it holds a FILE_ID.DIZ, and WRONG.ARC, a copy of it with one bit changed, gets
        // none.
        const std::string expected = heading(root) + line("B5-CLOCK.ARC", "", {}) + real_line("CRUNCHED.ARC") +
                                     line("DESCRIBE.ARC", "The operator's words", {}) + line("LADDER.ARC", "", {}) +
                                     real_line("PACKED.ARC") + real_line("SQUASH9.ARC") +
                                     line("SQUASHED.ARC", "Zapper 2.0 - the door game", zapper_more) +
                                     real_line("SQUEEZED.ARC") + real_line("STORED.ARC") +
                                     line("STREAM.ZIP", "Zapper 2.0 - the door game", zapper_more) +
                                     line("WRONG.ARC", "", {}) +
                                     line("ZAPPER.ARC", "Zapper 2.0 - the door game", zapper_more);
        std::vector<std::string> words = {"/diz"};
        if (long_lines)
            words.push_back("/long");
        run_result res = run(words);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(fixed_timing(res.out), console(words, root + "  access=1, done\n"));
        EXPECT_EQ(listing(), "<date line>" + expected) << (long_lines ? "with /long" : "");
    }
}

// An ARJ made by Debian's arj from members in a folder of their own, with
// the extra words given (a method, a password, a volume size).
void make_arj(const temp_tree& tree, const std::string& relative,
              const std::vector<std::pair<std::string, std::string>>& members, const std::string& words)
{
    tree.make_dir("arj-members");
    std::string names;
    for (const auto& [name, bytes] : members) {
        tree.write("arj-members/" + name, bytes);
        names += " '" + name + "'";
    }
    // The "-y" answers arj's questions with yes, so a run never waits for the keyboard. The
    // members are named one by one, which keeps files of an earlier call, still in the folder, out
    // of the archive.
    std::string command = "cd '" + tree.path("arj-members") + "' && /usr/bin/arj a -y " + words + " '" +
                          tree.path(relative) + "'" + names + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// An LHA made by jlha (header level and method as its words give them).
void make_lzh(const temp_tree& tree, const std::string& relative,
              const std::vector<std::pair<std::string, std::string>>& members, const std::string& words)
{
    tree.make_dir("lzh-members");
    std::string names;
    for (const auto& [name, bytes] : members) {
        tree.write("lzh-members/" + name, bytes);
        names += " '" + name + "'";
    }
    // HOME points into the tree for this command, so that settings of the user who runs the tests
    // cannot change the archive.
    std::string command = "cd '" + tree.path("lzh-members") + "' && HOME='" + tree.path("lzh-members") +
                          "' /usr/bin/jlha " + words + " '" + tree.path(relative) + "'" + names + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// DISKINFO.LZH's first member, -lh1- (LHarc 1.x), under the name
// FILE_ID.DIZ (a name as long as its own): its header's checksum made
// again.
std::string lh1_diz_upload(const std::string& folder)
{
    std::string upload = test::file_bytes(folder + "/DISKINFO.LZH");
    // The first byte gives the length of the header without itself and the checksum byte, hence
    // the 2 added.
    const std::size_t header = static_cast<unsigned char>(upload[0]) + std::size_t{2};
    const std::string name = "FILE_ID.DIZ";
    // The new name is written over the old one in place. Were the lengths different, all that
    // follows would shift and the header's length would no longer be right.
    EXPECT_EQ(static_cast<unsigned char>(upload[21]), name.size());
    upload.replace(22, name.size(), name);
    // The checksum is the sum of the header's bytes from the third on, of which the lowest eight
    // bits are kept. It has to be made after the name is changed.
    unsigned sum = 0;
    for (std::size_t i = 2; i < header; ++i)
        sum += static_cast<unsigned char>(upload[i]);
    upload[1] = static_cast<char>(sum & 0xFF);
    return upload;
}

TEST_F(DescriptionsRun, DosUploadsDescribeThemselves)
{
    if (access("/usr/bin/arj", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/arj to make the uploads with (Debian package arj)";
    const std::string root = area();
    const std::vector<std::pair<std::string, std::string>> members = {{"README.TXT", std::string(3000, 'r')},
                                                                      {"FILE_ID.DIZ", diz_text}};
    // Lines of a real text as the listing has to show them: the longer ones are cut at 44
    // characters, even in the middle of a word.
    const std::vector<std::string> lh1_more = {
        "Files: KP4-DSDD.INF,HZ-CDR.INF,MB-DSDD.INF", "The KP4 and HZ files are based on data used ",
        "They are both 5-1/4\" DSDD 40 Trk formats. Th", "Hope this is useful and finds its way into X",
        "   Dick Mead", "   Sysop ZNode 36"};
    // Only arj is required. The real upload and jlha each add a row if they are there, so the test
    // still runs without them, with fewer formats.
    auto folder = test::legacy_archive_folder();
    const bool jlha = access("/usr/bin/jlha", X_OK) == 0;
    struct row {
        const char* name;
        std::string file;
        std::function<void(const temp_tree&, const std::string& path)> make;
        std::string desc;
        std::vector<std::string> more;
    };
    // The words are captured by value because they are a parameter that ends with this call; the
    // members live until the end of the test and may be taken by reference.
    auto arj = [&](const std::string& words) {
        return [&, words](const temp_tree& t, const std::string& path) { make_arj(t, path, members, words); };
    };
    // The rows with an empty description are archives the program has to pass over in silence:
    // encrypted, continued in another volume, or damaged. Exit status 0 and an empty standard
    // error are expected for them as for the good ones.
    std::vector<row> rows = {
        {"arj, stored", "UP.ARJ", arj("-m0"), "Utility for DOS v1.2", diz_more},
        {"arj, method 1", "UP.ARJ", arj("-m1"), "Utility for DOS v1.2", diz_more},
        {"arj, method 4", "up.arj", arj("-m4"), "Utility for DOS v1.2", diz_more},
        {"arj, garbled", "UP.ARJ", arj("-m1 -gsecret"), "", {}},
        {"arj, one of several volumes", "UP.ARJ",
         [&](const temp_tree& t, const std::string& path) {
             // Its first volume alone: the others would be listed too.
             t.make_dir("volumes");
             // Stored without packing, the more than 40,000 bytes cannot fit in a volume of 20k,
             // so the FILE_ID.DIZ begins in this file and goes on in the next.
             make_arj(t, "volumes/UP.ARJ", {{"FILE_ID.DIZ", diz_text + std::string(40000, 'x')}}, "-m0 -v20k");
             t.write(path, t.read("volumes/UP.ARJ"));
         },
         "", {}},
        {"arj, a wrong header CRC", "UP.ARJ",
         [&](const temp_tree& t, const std::string& path) {
             make_arj(t, path, {{"FILE_ID.DIZ", diz_text}}, "-m1");
             std::string bytes = t.read(path);
             // The member's header follows the main header: its time.
             const std::size_t main = 4 + (static_cast<unsigned char>(bytes[2]) | static_cast<unsigned char>(bytes[3]) << 8) + 6;
             // An ARJ header begins with a mark and a length of two bytes each, and after the
             // counted bytes come a CRC of four and an empty extension of two; that is the 4 and
             // the 6 that lead to the member's header. There 4 skips mark and length, and 8
             // reaches the time. One changed bit no longer agrees with the CRC, while the packed
             // text stays whole.
             bytes[main + 4 + 8] ^= 1;
             t.write(path, bytes);
         },
         "", {}},
    };
    if (folder)
        rows.push_back({"lzh, -lh1-, a real upload's member", "DISKINFO.LZH",
                        [&](const temp_tree& t, const std::string& path) { t.write(path, lh1_diz_upload(*folder)); },
                        "1/10/88", lh1_more});
    if (jlha)
        rows.push_back({"lha, -lh5-, level 2", "UP.LHA",
                        [&](const temp_tree& t, const std::string& path) { make_lzh(t, path, members, "c2o5"); },
                        "Utility for DOS v1.2", diz_more});
    // Each row is made and run twice. The further lines are added without asking whether the
    // upload is described, since such rows carry an empty list.
    for (const row& r : rows) {
        for (bool long_lines : {false, true}) {
            tree.clear();
            tree.write("static", "files: " + root + "\r\n");
            tree.write("area/@access", "/access=1\r\n");
            r.make(tree, "area/" + r.file);
            tree.set_all_mtimes(test::fixture_time);
            long long size = static_cast<long long>(tree.read("area/" + r.file).size());
            std::vector<std::string> words = {"/diz"};
            if (long_lines)
                words.push_back("/long");
            run_result res = run(words);
            std::string shown = r.file;
            for (char& c : shown)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string expected = heading(root) + file_line(shown, size, r.desc);
            if (long_lines)
                expected += lines_under(r.more);
            EXPECT_EQ(res.status, 0) << r.name;
            EXPECT_EQ(res.err, "") << r.name;
            EXPECT_EQ(listing(), "<date line>" + expected) << r.name << (long_lines ? " (long)" : "");
        }
    }
}

TEST_F(DescriptionsRun, DosBombsAndDamageWithinTheBound)
{
    if (access("/usr/bin/arj", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/arj to make the uploads with (Debian package arj)";
    const std::string root = area();
    tree.write("static", "files: " + root + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    // FILE_ID.DIZ of 64 MiB of text, packed in some 100 KB.
    std::string bomb;
    // 1 << 22 lines of 16 bytes each, CR and LF included, make 67,108,864 bytes, which is 64 MiB.
    for (int i = 0; i < 1 << 22; ++i)
        bomb += "Text of a bomb\r\n";
    const std::vector<std::pair<std::string, std::string>> bomb_members = {{"FILE_ID.DIZ", bomb}};
    make_arj(tree, "area/BOMB1.ARJ", bomb_members, "-m1");
    make_arj(tree, "area/BOMB4.ARJ", bomb_members, "-m4");
    const bool jlha = access("/usr/bin/jlha", X_OK) == 0;
    if (jlha)
        make_lzh(tree, "area/BOMB.LZH", bomb_members, "c2o7");
    // The same cut short, and with a header that claims more than the file.
    std::string packed = tree.read("area/BOMB1.ARJ");
    // Half of the packed bytes are still there, but a member that is not whole gives no
    // description, not even the text that could be unpacked.
    tree.write("area/CUT.ARJ", packed.substr(0, packed.size() / 2));
    std::string claims = packed.substr(0, 200);
    // These two bytes are the length of the header, low byte first: 0x0A28 is 2,600, while the
    // file has only 200 bytes.
    claims[2] = '\x28', claims[3] = '\x0A';
    tree.write("area/CLAIMS.ARJ", claims);
    tree.set_all_mtimes(test::fixture_time);

    test::run_options options;
    // As large as the unpacked text itself, so a program that held all of the text in memory would
    // run out of address space. The address sanitizer needs more than this for its own use and
    // goes without the limit.
    if (!test::address_sanitizer)
        options.memory_limit = 64UL << 20;
    run_result r = run({"/diz", "/long"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto size = [&](const std::string& name) { return static_cast<long long>(tree.read("area/" + name).size()); };
    const std::string bomb_lines = lines_under(std::vector<std::string>(9, "Text of a bomb"));
    std::string expected = heading(root) + file_line("bomb1.arj", size("BOMB1.ARJ"), "Text of a bomb") + bomb_lines +
                           file_line("bomb4.arj", size("BOMB4.ARJ"), "Text of a bomb") + bomb_lines;
    // bomb.lzh sorts before bomb1.arj, because "." comes before "1". The heading is therefore
    // taken off the text made so far and put in front again, with the new entry after it.
    if (jlha)
        expected = heading(root) + file_line("bomb.lzh", size("BOMB.LZH"), "Text of a bomb") + bomb_lines +
                   expected.substr(heading(root).size());
    expected += file_line("claims.arj", size("CLAIMS.ARJ")) + file_line("cut.arj", size("CUT.ARJ"));
    EXPECT_EQ(listing(), "<date line>" + expected);
}

// Uploads of more than 8 KiB are read by blocks sized by how far apart
// their members lie: a FILE_ID.DIZ after large members, after many small
// ones, and one whose data runs past the block its header came in.
TEST_F(DescriptionsRun, UploadsWhoseMembersLieFarApartOrClose)
{
    for (const char* tool : {"arc", "arj"})
        if (!have_program(tool))
            GTEST_SKIP() << "no /usr/bin/" << tool << " to make the uploads with (Debian packages arc, arj)";
    const std::string root = area();
    tree.write("static", "files: " + root + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    // A fixed seed gives the same numbers in each run, so a failure can be repeated with the same
    // archives.
    std::mt19937 random(1993);
    // Random bytes hardly pack at all. The members keep about their full size in the archive, and
    // that is what sets the distances between them.
    auto noise = [&](std::size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        return bytes;
    };
    // Letters at random pack to more than a block of 1 KiB.
    std::string long_diz = "Long text upload\r\n";
    // Sixty lines of 44 bytes and the first of 18 make 2,658 bytes, less than the 4,096 that are
    // read, so the length limit plays no part here.
    for (int line = 0; line < 60; ++line) {
        long_diz += "  ";
        for (int i = 0; i < 40; ++i)
            long_diz += static_cast<char>('a' + random() % 26);
        long_diz += "\r\n";
    }
    const std::string short_diz = "Short text upload\r\n  its second line\r\n";
    using members = std::vector<std::pair<std::string, std::string>>;
    // Some 70,000 bytes lie before the FILE_ID.DIZ, in only two members.
    members far = {{"BIG1.DAT", noise(40000)}, {"BIG2.DAT", noise(30000)}, {"FILE_ID.DIZ", short_diz}};
    members close;
    // Thirty members of 1,500 bytes. Counting from 10 to 39 gives each name two digits and so the
    // same length.
    for (int n = 10; n < 40; ++n)
        close.push_back({"A" + std::to_string(n) + ".DAT", noise(1500)});
    close.push_back({"FILE_ID.DIZ", short_diz});
    // With a large member behind it, the long text is not the last thing in the file, and a read
    // past its end would find noise.
    members long_after = {{"BIG1.DAT", noise(40000)}, {"FILE_ID.DIZ", long_diz}, {"BIG2.DAT", noise(30000)}};
    // Each set of members is packed by both tools. The pointers refer to the locals above, which
    // outlive the table.
    struct row {
        const char* name;
        const members* in;
        const std::string* diz;
    } rows[] = {
        {"FAR.ARC", &far, &short_diz},   {"CLOSE.ARC", &close, &short_diz}, {"LONG.ARC", &long_after, &long_diz},
        {"FAR.ARJ", &far, &short_diz},   {"CLOSE.ARJ", &close, &short_diz}, {"LONG.ARJ", &long_after, &long_diz},
    };
    for (const row& r : rows) {
        const std::string name = r.name;
        // arj has its helper already; the rest of the loop does the same for arc, with a folder
        // that is removed after each archive.
        if (name.ends_with(".ARJ")) {
            make_arj(tree, "area/" + name, *r.in, "-m1");
            continue;
        }
        tree.make_dir("arc-members");
        std::string names;
        for (const auto& [member, bytes] : *r.in) {
            tree.write("arc-members/" + member, bytes);
            names += " '" + member + "'";
        }
        const std::string line =
            "cd '" + tree.path("arc-members") + "' && arc a '" + tree.path("area/" + name) + "'" + names + " >/dev/null";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
        std::filesystem::remove_all(tree.path("arc-members"));
    }
    tree.set_all_mtimes(test::fixture_time);
    // A map keeps its keys sorted, which puts the entries in the order of the listing whatever the
    // order of the rows: close.arc, close.arj, far.arc and so on.
    std::map<std::string, std::string> lines;
    for (const row& r : rows) {
        const std::string name = r.name;
        const std::string bytes = tree.read("area/" + name);
        // Guards what the test is about: a smaller archive would not be read by blocks, and the
        // row would pass without having tested them.
        ASSERT_GT(bytes.size(), 8u * 1024) << name;
        // The expected lines come straight from the text that was packed, so a block joined at the
        // wrong place shows as a difference in the listing.
        auto [description, more] = shown_diz(*r.diz);
        std::string shown = name;
        for (char& c : shown)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        lines[shown] = file_line(shown, static_cast<long long>(bytes.size()), description) + lines_under(more);
    }
    std::string expected = heading(root);
    for (const auto& [shown, line] : lines)
        expected += line;
    run_result res = run({"/long", "/diz"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(listing(), "<date line>" + expected);
}

}  // namespace
}  // namespace lumbra
