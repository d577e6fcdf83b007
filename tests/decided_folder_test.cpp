// What the decisions make of a folder's value, made here, before the walk
// lists it: each listed entry's line from the descriptions file's bytes,
// the archives whose FILE_ID.DIZ a line needs, and the lines made with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/host.h"
#include "listing/entry.h"
#include "listing/decided_folder.h"
#include "run/settings.h"

namespace lumbra {
namespace {

// Hands made-up folders to decided_folder and compares what it decides, with no disk and no
// archives involved. test_value stands in for the reading of a folder: it gives out the control
// files as streams, the entries one by one and the FILE_ID.DIZ texts by name, and notes which
// archives were asked for. The helper decide sets the switches, runs the decisions and joins the
// lines, while the later tests call made.decide themselves to look at access, parts left and
// counts. The rules come from the global run settings, so these have to be set before
// entry_rules_of_run is called and reset afterwards.
constexpr std::uint16_t jan_5_1993 = ((1993 - 1980) << 9) | (1 << 5) | 5;
// Packed the DOS way. The date has the years since 1980 from bit 9, the month from bit 5 and the
// day below: 13 * 512 + 32 + 5 = 6693. The time has the hour from bit 11 and the minutes from bit
// 5: 14 * 2048 + 7 * 32 = 28896, with the low five bits for the seconds left at 0.
constexpr std::uint16_t at_14_07 = (14 << 11) | (7 << 5);

struct entry {
    const char* name;
    std::int64_t size = 1;  // -1: a sub-directory
    // False stands for an entry whose target could not be read; it gets no line and is not
    // counted.
    bool looked = true;
    // Matters only for telling new files from old ones. The lines show the fixed date and time
    // above, whatever stands here.
    host::wall_time modified = {};
};

// Rows name just the switches they turn on, and C++ wants those names in the order of declaration,
// so long_lines has to come before diz.
struct switches {
    std::int16_t times = 0, long_lines = 0, diz = 0;
};

// A folder's value made in the test: its control files (none: not there)
// and its entries, as a folder_reading hands them to the decisions.
class test_value final : public folder_reading {
public:
    // The default of one empty line lets the folder be listed with nothing said about it, so tests
    // that are not about access reach the entries. No bytes at all, or no file, would have the
    // folder refused.
    std::optional<std::string> access = std::string("\r\n"), descriptions;
    // access_fails counts before whatever access holds, and descriptions_left holds for one
    // request only.
    bool access_fails = false, search_fails = false, descriptions_left = false;
    std::vector<entry> entries;
    // Looked up by the entry's own spelling, such as UP.ZIP, and not by the lower-cased name in
    // its line.
    std::map<std::string, std::string> dizzes;
    std::string asked;  // the archives whose FILE_ID.DIZ was asked for

    // The stream is null when the file is missing, when it failed to open and when it was left for
    // later, so how is what tells these cases apart. A name other than @access is taken to mean
    // the descriptions file.
    host::text_stream control_file(const char* name, got& how) override
    {
        const std::optional<std::string>& file = std::string_view(name) == "@access" ? access : descriptions;
        bool is_access = std::string_view(name) == "@access";
        if (!is_access && descriptions_left) {
            // Cleared as it is used, so that the next call to decide on the same value finds the
            // file.
            descriptions_left = false;
            how = got::left;
            return nullptr;
        }
        if (is_access && access_fails) {
            how = got::failed;
            return nullptr;
        }
        how = file ? got::there : got::not_there;
        return file ? host::open_text_bytes(*file) : nullptr;
    }
    got each_entry(const std::function<void(const folder_entry&)>& each) override
    {
        // The failure comes before the first entry, so a failed search hands over none.
        if (search_fails)
            return got::failed;
        for (std::size_t place = 0; place < entries.size(); ++place) {
            const entry& e = entries[place];
            folder_entry value;
            value.place = place;
            value.name = e.name;
            value.plain_file = e.size != -1;
            // Both folder flags are set alike, so the tests do not tell them apart.
            value.found_folder = value.is_folder = e.size == -1;
            value.looked = e.looked;
            value.size = e.size == -1 ? 0 : e.size;
            value.date = jan_5_1993;
            value.time = at_14_07;
            value.modified = e.modified;
            each(value);
        }
        return got::there;
    }
    std::optional<std::string> diz(const folder_entry& e, host::archive_kind) override
    {
        // Noted ahead of the lookup, so that an archive without a FILE_ID.DIZ shows up as asked
        // for as well; the NONE.ZIP row depends on it.
        asked += std::string(e.name) + " ";
        auto found = dizzes.find(e.name);
        if (found == dizzes.end())
            return std::nullopt;
        return found->second;
    }
};

struct row {
    const char* name;
    std::optional<std::string> descriptions;  // none: the folder has no such file
    switches with;
    std::vector<entry> entries;
    // The FILE_ID.DIZ each archive gives when asked (absent: none).
    std::map<std::string, std::string> dizzes;
    std::string lines;  // every line made, in search order
    std::string asked;  // the archives whose FILE_ID.DIZ was asked for
};

// The details kept of each entry, one "name|description|more..." line each,
// "-" for no description.
void write_details(const decided_folder& made, std::string& details)
{
    // One vector serves all the entries and is not cleared in the loop, which relies on entry to
    // leave only the lines of the entry asked for.
    std::vector<std::string_view> more;
    for (std::size_t i = 0; i < made.listed(); ++i) {
        decided_entry e = made.entry(i, more);
        details += e.shown;
        details += '|';
        // The dash keeps an entry without a description apart from one whose description is empty,
        // which would show nothing after the bar.
        details += e.description.value_or("-");
        for (std::string_view line : more) {
            details += '|';
            details += line;
        }
        details += '\n';
    }
}

void set_switches(const switches& with)
{
    // Starts from the defaults, so that a switch set by an earlier row cannot reach this one.
    reset_run_settings();
    run_settings.file_times = with.times;
    run_settings.long_descriptions = with.long_lines;
    run_settings.diz_descriptions = with.diz;
}

// The folder's value in, the lines decided out (and with details, the
// entry details kept with them).
void decide(const row& r, std::string& lines, std::string& asked, std::string* details = nullptr)
{
    // Has to come before entry_rules_of_run, which takes no arguments and reads the switches from
    // the run settings.
    set_switches(r.with);
    test_value value;
    value.descriptions = r.descriptions;
    value.entries = r.entries;
    value.dizzes = r.dizzes;
    // The first option keeps the details of the entries, which are read back only when the caller
    // passed a place for them. The second is for the names that are described but gone, and the
    // test of the counts turns it on.
    decided_folder made({details != nullptr, false});
    made.decide(value, entry_rules_of_run());
    // An ASSERT leaves only this function, so after a failure the caller still goes on to compare
    // what it has, which is then empty.
    ASSERT_TRUE(made.complete()) << r.name;
    std::vector<std::string_view> more;
    for (std::size_t i = 0; i < made.listed(); ++i)
        lines += made.entry(i, more).line;
    asked = value.asked;
    if (details)
        write_details(made, *details);
    reset_run_settings();
}

TEST(DecidedFolder, LinesFromTheFolderValue)
{
    // The width ahead of the description: 20 for the name and size, 3 blanks, 9 for the date and 3
    // blanks. Continuation lines are set in by as much and so start right under it.
    const std::string column(35, ' ');
    // A description in the table settles the matter, and the archive is then not even asked. A
    // folder is not asked either, even when it is named FOLDER.ZIP. The one blank that marks a
    // continuation line in the descriptions file is taken off, while the lines of a FILE_ID.DIZ
    // keep the blanks they start with.
    const row rows[] = {
        {"no descriptions file", std::nullopt, {}, {{"README.TXT", 1234}}, {},
         "readme.txt      1234   05-Jan-93   \n", ""},
        {"described under the lower-cased name", "README.TXT  Read this first\r\n", {}, {{"README.TXT", 1234}}, {},
         "readme.txt      1234   05-Jan-93   Read this first\n", ""},
        {"an undescribed entry beside a described one", "A.TXT  Told\r\n", {}, {{"A.TXT"}, {"B.TXT"}}, {},
         "a.txt              1   05-Jan-93   Told\nb.txt              1   05-Jan-93   \n", ""},
        {"a sub-directory", "GAMES  Games of all kinds\r\n", {}, {{"GAMES", -1}}, {},
         "games        < DIR >   05-Jan-93   Games of all kinds\n", ""},
        {"with times", std::nullopt, {.times = 1}, {{"README.TXT", 7}}, {},
         "readme.txt         7   05-Jan-93 14:07   \n", ""},
        {"an entry whose target could not be read is passed over", std::nullopt, {}, {{"GONE.TXT", 1, false}},
         {}, "", ""},
        {"names starting with '.' or '@' get no line", std::nullopt, {}, {{".hidden"}, {"@BANNER"}, {"X"}}, {},
         "x                  1   05-Jan-93   \n", ""},
        {"continuation lines under their entry", "A.ZIP  First\r\n second\r\n", {.long_lines = 1}, {{"A.ZIP"}}, {},
         "a.zip              1   05-Jan-93   First\n" + column + "second\n", ""},
        {"continuation lines left out without /long", "A.ZIP  First\r\n second\r\n", {}, {{"A.ZIP"}}, {},
         "a.zip              1   05-Jan-93   First\n", ""},
        {"an undescribed archive described by its FILE_ID.DIZ", std::nullopt, {.diz = 1}, {{"UP.ZIP", 5}},
         {{"UP.ZIP", "Up and away\r\n"}}, "up.zip             5   05-Jan-93   Up and away\n", "UP.ZIP "},
        {"the table's description before the archive's", "DESC.ZIP  Told\r\n", {.diz = 1}, {{"DESC.ZIP"}},
         {{"DESC.ZIP", "Never read\r\n"}}, "desc.zip           1   05-Jan-93   Told\n", ""},
        {"an archive without a FILE_ID.DIZ", std::nullopt, {.diz = 1}, {{"NONE.ZIP"}}, {},
         "none.zip           1   05-Jan-93   \n", "NONE.ZIP "},
        {"only archives are asked for", std::nullopt, {.diz = 1}, {{"README.TXT"}, {"FOLDER.ZIP", -1}}, {},
         "readme.txt         1   05-Jan-93   \nfolder.zip   < DIR >   05-Jan-93   \n", ""},
        {"a FILE_ID.DIZ's lines under its entry with /long", std::nullopt, {.long_lines = 1, .diz = 1},
         {{"UP.ZIP"}}, {{"UP.ZIP", "Up\r\n  and away\r\n"}},
         "up.zip             1   05-Jan-93   Up\n" + column + "  and away\n", "UP.ZIP "},
    };
    for (const auto& r : rows) {
        // Declared inside the loop because decide appends to lines and does not clear it.
        std::string lines, asked;
        decide(r, lines, asked);
        EXPECT_EQ(lines, r.lines) << r.name;
        EXPECT_EQ(asked, r.asked) << r.name;
    }
}

TEST(DecidedFolder, EntryDetailsMadeWithTheLines)
{
    struct details_row {
        // Borrowed for its inputs; its lines and asked fields stay empty in these rows and are not
        // compared.
        row folder;
        std::string details;
    };
    // The name with a control byte is written as two literals, since the B would otherwise be read
    // as a further digit of the hex code.
    const details_row rows[] = {
        {{"none without a description", std::nullopt, {}, {{"README.TXT", 1234}}, {}, "", ""}, "readme.txt|-\n"},
        {{"the table's description", "README.TXT  Read this first\r\n", {}, {{"README.TXT"}}, {}, "", ""},
         "readme.txt|Read this first\n"},
        {{"the table's continuation lines", "A.ZIP  First\r\n second\r\n", {.long_lines = 1}, {{"A.ZIP"}}, {},
          "", ""},
         "a.zip|First|second\n"},
        {{"a FILE_ID.DIZ's description and lines", std::nullopt, {.long_lines = 1, .diz = 1}, {{"UP.ZIP"}},
          {{"UP.ZIP", "Up\r\n  and away\r\n"}}, "", ""},
         "up.zip|Up|  and away\n"},
        {{"a control byte masked in the shown name", std::nullopt, {}, {{"A\x01" "B"}}, {}, "", ""}, "a?b|-\n"},
        {{"none kept of an entry passed over", std::nullopt, {}, {{"GONE.TXT", 1, false}, {"X"}}, {}, "", ""},
         "x|-\n"},
    };
    for (const auto& r : rows) {
        std::string lines, asked, details;
        decide(r.folder, lines, asked, &details);
        EXPECT_EQ(details, r.details) << r.folder.name;
    }
}

// Access is judged first, and only a folder that is to be listed is searched. That is why the last
// row sets search_fails and still expects search_failed to be false.
TEST(DecidedFolder, WhatTheWalkMeetsBeforeTheEntries)
{
    using access = decided_folder::access_state;
    using descriptions = decided_folder::descriptions_state;
    struct state_row {
        const char* name;
        std::optional<std::string> access_file;
        bool access_fails, search_fails;
        access decided;
        bool listed;
        std::string said;
        descriptions described;
        bool search_failed;
    };
    // The run's access level is left at its default, which lists /access=1 and refuses /access=2.
    // A file of no bytes is judged and refused with a message, whereas a missing one is not judged
    // at all and nothing is said.
    const state_row rows[] = {
        {"a level the run lists", "/access=1\r\n", false, false, access::judged, true, "access=1, ",
         descriptions::not_there, false},
        {"a level above the run's", "/access=2\r\n", false, false, access::judged, false,
         "skipping [access too high]", descriptions::not_there, false},
        {"only the first line counts", "\r\n/deny\r\n", false, false, access::judged, true, "",
         descriptions::not_there, false},
        {"a file of no bytes", "", false, false, access::judged, false, "Bad '@access' file", descriptions::not_there,
         false},
        {"no access file", std::nullopt, false, false, access::not_there, false, "", descriptions::not_there, false},
        {"a failure to open it", std::nullopt, true, false, access::failed, false, "", descriptions::not_there, false},
        {"a folder that cannot be searched", "\r\n", false, true, access::judged, true, "", descriptions::not_there,
         true},
        {"a refused folder is not searched", "/access=2\r\n", false, true, access::judged, false,
         "skipping [access too high]", descriptions::not_there, false},
    };
    for (const auto& r : rows) {
        reset_run_settings();
        test_value value;
        value.access = r.access_file;
        value.access_fails = r.access_fails;
        value.search_fails = r.search_fails;
        value.entries = {{"A.TXT"}};
        decided_folder made;
        made.decide(value, entry_rules_of_run());
        // Holds for the rows with failures too: a failure is a decision made, unlike a part that
        // was left for later.
        EXPECT_TRUE(made.complete()) << r.name;
        EXPECT_EQ(made.access(), r.decided) << r.name;
        EXPECT_EQ(made.verdict().listed, r.listed) << r.name;
        EXPECT_EQ(made.verdict().said, r.said) << r.name;
        EXPECT_EQ(made.descriptions(), r.described) << r.name;
        EXPECT_EQ(made.search_failed(), r.search_failed) << r.name;
    }
    reset_run_settings();
}

// A value whose access file was judged as it was read.
class judged_value final : public folder_reading {
public:
    access_verdict verdict;
    bool access_opened = false;
    host::text_stream control_file(const char* name, got& how) override
    {
        // Stays true once set, so a later request for the descriptions file cannot hide that the
        // access file was asked for.
        access_opened = access_opened || std::string_view(name) == "@access";
        how = got::not_there;
        return nullptr;
    }
    // Giving a verdict here is what spares the access file its opening. test_value does not
    // override this method, so its access file is opened and judged. The verdict belongs to the
    // value, which therefore has to outlive the call to decide.
    const access_verdict* judged_access() override { return &verdict; }
    got each_entry(const std::function<void(const folder_entry&)>&) override { return got::there; }
    std::optional<std::string> diz(const folder_entry&, host::archive_kind) override { return std::nullopt; }
};

TEST(DecidedFolder, AnAccessFileJudgedAsItWasReadIsNotJudgedAgain)
{
    reset_run_settings();
    for (bool listed : {true, false}) {
        judged_value value;
        // A refusal and a permission are both handed on with their text unchanged.
        value.verdict = {listed, "said, "};
        decided_folder made;
        made.decide(value, entry_rules_of_run());
        EXPECT_TRUE(made.complete()) << listed;
        EXPECT_FALSE(value.access_opened) << listed;
        EXPECT_EQ(made.access(), decided_folder::access_state::judged) << listed;
        EXPECT_EQ(made.verdict().listed, listed);
        EXPECT_EQ(made.verdict().said, "said, ");
    }
}

// The first call finds the descriptions file left, so it must not report itself complete and must
// show no entries, which would lack their descriptions. The second call, on the same object and
// value, finds the file and decides the folder in full.
TEST(DecidedFolder, APartLeftIsDecidedAtTheWalksTurn)
{
    reset_run_settings();
    test_value value;
    value.descriptions = "A.TXT  Told\r\n";
    value.descriptions_left = true;
    value.entries = {{"A.TXT"}};
    decided_folder made;
    made.decide(value, entry_rules_of_run());
    EXPECT_FALSE(made.complete());
    EXPECT_EQ(made.listed(), 0U);
    made.decide(value, entry_rules_of_run());
    // An ASSERT, because the entry read below exists only once the folder has been decided.
    ASSERT_TRUE(made.complete());
    std::vector<std::string_view> more;
    ASSERT_EQ(made.listed(), 1U);
    EXPECT_EQ(made.entry(0, more).line, "a.txt              1   05-Jan-93   Told\n");
    reset_run_settings();
}

TEST(DecidedFolder, TheSectionsCountsWalkedIntoAndNamesGone)
{
    struct count_row {
        const char* name;
        std::optional<std::string> descriptions;
        // 0 stands for a listing that is not limited to new files.
        std::int16_t new_days;
        std::vector<entry> entries;
        std::uint64_t files, bytes;
        std::string subs;     // each followed by "/"
        std::string offline;  // each followed by " "
    };
    // One lies well before and one well after the 1000000000 seconds that the loop sets as the
    // start of the new files.
    const host::wall_time old_time{100, 0}, new_time{2000000000, 0};
    // Names starting with a dot or an @ are neither counted nor walked into. Described names are
    // matched without regard to case: A.TXT is held by a.txt, and gone.zip repeats GONE.ZIP, so it
    // is given only once, in its first spelling. The .dot file gets no line and no count but still
    // holds its name, so .DOT is not reported as gone.
    const count_row rows[] = {
        {"files and their bytes, folders walked into", std::nullopt, 0,
         {{"A.TXT", 10}, {"B.TXT", 20}, {"SUB", -1}, {"@HIDDEN", -1}, {".dot", -1}}, 2, 30, "SUB/", ""},
        {"an entry passed over counts nothing", std::nullopt, 0, {{"A.TXT", 10}, {"GONE.TXT", 7, false}}, 1, 10, "",
         ""},
        {"a new-files listing counts its new files", std::nullopt, 30,
         {{"OLD.TXT", 10, true, old_time}, {"NEW.TXT", 20, true, new_time}, {"SUB", -1, true, new_time}}, 1, 20,
         "SUB/", ""},
        {"the names described that the folder lacks, once each in the file's order",
         "GONE.ZIP  a\r\nA.TXT  b\r\ngone.zip  c\r\nOTHER  d\r\n", 0, {{"a.txt", 1}}, 1, 1, "", "GONE.ZIP OTHER "},
        {"an entry that gets no line still holds its name", "SUB  a\r\n.DOT  b\r\n", 0, {{"SUB", -1}, {".dot", 1}},
         0, 0, "SUB/", ""},
    };
    for (const auto& r : rows) {
        reset_run_settings();
        run_settings.new_days = r.new_days;
        // Set for every row but used only with new_days. In the other rows the entries have a
        // modified time of 0, far older than this, and are counted all the same.
        run_settings.new_since = {1000000000, 0};
        test_value value;
        value.descriptions = r.descriptions;
        value.entries = r.entries;
        decided_folder made({false, true});
        made.decide(value, entry_rules_of_run());
        ASSERT_TRUE(made.complete()) << r.name;
        EXPECT_EQ(made.files(), r.files) << r.name;
        EXPECT_EQ(made.bytes(), r.bytes) << r.name;
        std::string subs = made.sub_directories(), offline;
        // The names come in one string, each ended by a null byte; a slash in its place lets the
        // rows write them as plain literals.
        std::replace(subs.begin(), subs.end(), '\0', '/');
        EXPECT_EQ(subs, r.subs) << r.name;
        for (std::string_view name : made.offline())
            offline += std::string(name) + " ";
        EXPECT_EQ(offline, r.offline) << r.name;
    }
    // Keeps the new_days and new_since of the last row from reaching tests that run later in the
    // same process.
    reset_run_settings();
}

}  // namespace
}  // namespace lumbra
