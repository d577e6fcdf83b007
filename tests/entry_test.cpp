// One entry line of the listing, column by column.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/host.h"
#include "listing/descriptions.h"
#include "listing/entry.h"
#include "run/names.h"
#include "run/settings.h"
#include "support/desc_tables.h"

namespace lumbra {
namespace {

// Packed DOS date and time words: bits 9-15 years since 1980, 5-8 month,
// 0-4 day; bits 11-15 hours, 5-10 minutes, 0-4 seconds halved.
constexpr std::uint16_t dos_date(int year, int month, int day)
{
    // Nothing is checked or clamped, so the tests can build words that no calendar has, such as
    // month 13 or day 0. For 5 January 1993 the sum is 13 * 512 + 1 * 32 + 5 = 6693. Seven bits of
    // year reach from 1980 to 2107.
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t dos_time(int hour, int minute, int second = 0)
{
    // 14:07 gives 14 * 2048 + 7 * 32 = 28896. Halving drops an odd second.
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

constexpr std::uint16_t jan_5_1993 = dos_date(1993, 1, 5);
constexpr std::uint16_t at_14_07 = dos_time(14, 7);

// Settings a row may change; the defaults let it name only what differs. Designated initialisers
// must follow the order of these fields, so moving one can break the tables below.
struct options {
    std::int16_t times = 0;
    std::int16_t dirs = 1;
    std::int16_t skip = 0;
    const char* access_file = "@access";
    const char* desc_file = "@files";
};

// One case: an entry as the walk would meet it, the settings in force and the exact bytes
// expected. An empty line means that the entry must be left out of the listing.
struct row {
    const char* name;
    std::string entry;
    // A size of -1 marks a sub-directory. The type is 64 bits wide because some rows go past 4
    // GiB.
    std::int64_t size;
    std::uint16_t date, time;
    options with;
    std::string line;
};

// The listing's bytes for one entry as the walk makes them: none unless
// the run's rules give it a line; else its columns under its lower-cased
// name, with that name's description in the table.
std::string entry_bytes(description_table* table, const std::string& entry, std::int64_t size, std::uint16_t date,
                        std::uint16_t time)
{
    // The rules see the name as it is on disk, before folding, and a refused entry ends here
    // without touching the table.
    if (!entry_rules_of_run().listed(entry.c_str(), size == -1))
        return "";
    // A copy is folded in place, and both the description lookup and the printed column use it.
    std::string folded = entry;
    fold_letters(folded.data());
    entry_description found;
    test::look_up(table, folded.c_str(), found);
    std::string line, masked;
    append_entry_line(line, masked, folded, size, date, time, found);
    std::string bytes;
    // The line passes through a text sink that fills bytes, and the sink is closed first so that
    // the string is complete when it is returned.
    host::text_stream sink = host::open_text_sink(&bytes);
    sink->write(line);
    sink->close();
    return bytes;
}

// The same for a row, with its settings; names that start with '@' get
// lines here as in a run with /hfiles.
std::string line_of(const row& r)
{
    // run_settings is shared by the whole program, so the reset must come before the assignments;
    // otherwise a value from an earlier row or test would carry over.
    reset_run_settings();
    run_settings.hidden_files = 1;
    run_settings.file_times = r.with.times;
    run_settings.list_dirs = r.with.dirs;
    run_settings.skip_control_files = r.with.skip;
    run_settings.access_file.assign(r.with.access_file);
    run_settings.desc_file.assign(r.with.desc_file);
    // There is no descriptions table here, so each expected line ends in the three blanks that
    // come before a description.
    return entry_bytes(nullptr, r.entry, r.size, r.date, r.time);
}

TEST(ListEntry, Columns)
{
    const options times{.times = 1};
    const row rows[] = {
        {"worked example with times", "README.TXT", 1234, jan_5_1993, at_14_07, times,
         "readme.txt      1234   05-Jan-93 14:07   \r\n"},
        {"without times", "README.TXT", 1234, jan_5_1993, at_14_07, {}, "readme.txt      1234   05-Jan-93   \r\n"},
        {"size 0", "EMPTY", 0, jan_5_1993, 0, {}, "empty              0   05-Jan-93   \r\n"},
        {"six digits right-aligned", "SIX.ZIP", 123456, jan_5_1993, 0, {}, "six.zip       123456   05-Jan-93   \r\n"},
        {"seven digits", "FULL.ZIP", 9999999, jan_5_1993, 0, {}, "full.zip     9999999   05-Jan-93   \r\n"},
        {"eight digits widen the column", "BIG.ZIP", 12345678, jan_5_1993, at_14_07, times,
         "big.zip      12345678   05-Jan-93 14:07   \r\n"},
        {"beyond 32 bits", "HUGE.ISO", 5000000000LL, jan_5_1993, 0, {}, "huge.iso     5000000000   05-Jan-93   \r\n"},
        {"4 GiB exactly", "HUGE.ISO", 4294967296LL, jan_5_1993, 0, {}, "huge.iso     4294967296   05-Jan-93   \r\n"},
        {"12-character name, one space", "ABCDEFGH.ZIP", 1, jan_5_1993, 0, {}, "abcdefgh.zip       1   05-Jan-93   \r\n"},
        {"13-character name, one blank", "abcdefghi.zip", 1, jan_5_1993, 0, {}, "abcdefghi.zip       1   05-Jan-93   \r\n"},
        {"14-character name, one blank", "abcdefghij.zip", 1234567, jan_5_1993, 0, {},
         "abcdefghij.zip 1234567   05-Jan-93   \r\n"},
        {"15-character name and eight digits", "abcdefghijk.zip", 12345678, jan_5_1993, 0, {},
         "abcdefghijk.zip 12345678   05-Jan-93   \r\n"},
        {"longer host name, one blank", "a-very-long-name.tar.gz", 1, jan_5_1993, 0, {},
         "a-very-long-name.tar.gz       1   05-Jan-93   \r\n"},
        {"longer host directory, one blank", "Old-Releases-1994", -1, jan_5_1993, 0, {},
         "old-releases-1994 < DIR >   05-Jan-93   \r\n"},
        {"one-character name", "X", 1, jan_5_1993, 0, {}, "x                  1   05-Jan-93   \r\n"},
        {"sub-directory", "GAMES", -1, jan_5_1993, at_14_07, times, "games        < DIR >   05-Jan-93 14:07   \r\n"},
        {"sub-directory without times", "GAMES", -1, jan_5_1993, at_14_07, {}, "games        < DIR >   05-Jan-93   \r\n"},
        {"date word 0", "OLD.TXT", 5, 0, 0, {}, "old.txt            5   00-?\?\?-00   \r\n"},
        {"date word 0, time still shown", "OLD.TXT", 5, 0, at_14_07, times, "old.txt            5   00-?\?\?-00 14:07   \r\n"},
        {"date and time words 0", "OLD.TXT", 5, 0, 0, times, "old.txt            5   00-?\?\?-00 00:00   \r\n"},
        {"31 December 1999", "A", 1, dos_date(1999, 12, 31), dos_time(23, 59, 58), times,
         "a                  1   31-Dec-99 23:59   \r\n"},
        {"1 January 2000, two digits", "A", 1, dos_date(2000, 1, 1), 0, times, "a                  1   01-Jan-00 00:00   \r\n"},
        {"a date in 2024", "A", 1, dos_date(2024, 3, 7), dos_time(9, 5, 30), times,
         "a                  1   07-Mar-24 09:05   \r\n"},
        {"29 February 2024", "A", 1, dos_date(2024, 2, 29), 0, {}, "a                  1   29-Feb-24   \r\n"},
        {"a year with a zero in its tens", "A", 1, dos_date(2005, 8, 1), 0, {}, "a                  1   01-Aug-05   \r\n"},
        {"last day of 2079", "A", 1, dos_date(2079, 12, 31), 0, {}, "a                  1   31-Dec-79   \r\n"},
        {"2080 shows as 1980 did", "A", 1, dos_date(2080, 1, 1), 0, {}, "a                  1   01-Jan-80   \r\n"},
        {"the middle of the last DOS year", "A", 1, dos_date(2107, 6, 15), dos_time(12, 30), times,
         "a                  1   15-Jun-07 12:30   \r\n"},
        {"last DOS day", "A", 1, dos_date(2107, 12, 31), 0, {}, "a                  1   31-Dec-07   \r\n"},
        {"sub-directory in 2024", "NEW", -1, dos_date(2024, 3, 7), 0, {}, "new          < DIR >   07-Mar-24   \r\n"},
        {"1 January 1980", "A", 1, dos_date(1980, 1, 1), 0, {}, "a                  1   01-Jan-80   \r\n"},
        {"seconds never shown", "A", 1, jan_5_1993, dos_time(9, 5, 58), times, "a                  1   05-Jan-93 09:05   \r\n"},
        {"month 0", "A", 1, dos_date(1993, 0, 5), 0, {}, "a                  1   05-?\?\?-93   \r\n"},
        {"month 13", "A", 1, dos_date(1993, 13, 5), 0, {}, "a                  1   05-?\?\?-93   \r\n"},
        {"month 15", "A", 1, dos_date(1993, 15, 5), 0, {}, "a                  1   05-?\?\?-93   \r\n"},
        {"day 0", "A", 1, dos_date(1993, 6, 0), 0, {}, "a                  1   00-Jun-93   \r\n"},
        {"every month name", "A", 1, dos_date(1993, 10, 9), 0, {}, "a                  1   09-Oct-93   \r\n"},
        {"bytes 128-255 unchanged", "\x82\xC9T\xFF.TXT", 1, jan_5_1993, 0, {},
         "\x82\xC9t\xFF.txt           1   05-Jan-93   \r\n"},
    };
    // The order of the rows does not matter, since line_of sets everything up afresh for each one.
    for (const auto& r : rows)
        EXPECT_EQ(line_of(r), r.line) << r.name;
}

TEST(ListEntry, MonthNames)
{
    const char* const expected[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Takes the twelve valid months through the packed word; the table above holds only some of
    // them, along with the months that have no name.
    for (int m = 1; m <= 12; ++m) {
        // The expected line stays empty in the row because it is put together in the comparison
        // below.
        const row r{"month", "A", 1, dos_date(1993, m, 5), 0, {}, ""};
        EXPECT_EQ(line_of(r), std::string("a                  1   05-") + expected[m - 1] + "-93   \r\n")
            << m;
    }
}

TEST(ListEntry, DroppedEntries)
{
    // Turns on the skipping of the two control files, under their default names unless a row gives
    // others.
    const options skip{.skip = 1};
    // Entry names are folded before they are compared but configured names are not, so ACC.CTL is
    // dropped for "acc.ctl" and kept for "ACC.CTL". The whole name has to match, which keeps
    // @ACCESS.OLD. Other '@' names get lines only because line_of switches hidden files on.
    const row rows[] = {
        {"sub-directory with list_dirs off", "GAMES", -1, jan_5_1993, 0, {.dirs = 0}, ""},
        {"file with list_dirs off", "GAMES.ZIP", 1, jan_5_1993, 0, {.dirs = 0},
         "games.zip          1   05-Jan-93   \r\n"},
        {"access file", "@ACCESS", 10, jan_5_1993, 0, skip, ""},
        {"descriptions file", "@Files", 10, jan_5_1993, 0, skip, ""},
        {"other @ file is listed", "@BANNER", 10, jan_5_1993, 0, skip, "@banner           10   05-Jan-93   \r\n"},
        {"configured control files", "ACC.CTL", 10, jan_5_1993, 0, {.skip = 1, .access_file = "acc.ctl"}, ""},
        {"configured descriptions file", "FILES.BBS", 10, jan_5_1993, 0,
         {.skip = 1, .desc_file = "files.bbs"}, ""},
        {"capitals in the configured name match nothing", "ACC.CTL", 10, jan_5_1993, 0,
         {.skip = 1, .access_file = "ACC.CTL"}, "acc.ctl           10   05-Jan-93   \r\n"},
        {"whole name compared", "@ACCESS.OLD", 10, jan_5_1993, 0, skip, "@access.old       10   05-Jan-93   \r\n"},
        {"control files listed when not skipped", "@ACCESS", 10, jan_5_1993, 0, {},
         "@access           10   05-Jan-93   \r\n"},
        {"directory named like the access file", "@ACCESS", -1, jan_5_1993, 0, skip, ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(line_of(r), r.line) << r.name;
}

TEST(ListEntry, DescriptionLookedUpUnderTheLowerCasedName)
{
    // line_of is bypassed because it passes no table, so the reset has to be done here.
    reset_run_settings();
    // The table spells its names in capitals while the lookup uses lower case, so both sides have
    // to be matched without regard to case.
    auto table = test::table_of("README.TXT  Read this first\r\nGAMES  Games of all kinds\r\n");
    run_settings.file_times = 1;
    // OTHER has no description, and its line ends after the blanks without an error.
    std::string bytes = entry_bytes(table.get(), "README.TXT", 7, jan_5_1993, at_14_07) +
                        entry_bytes(table.get(), "Games", -1, jan_5_1993, at_14_07) +
                        entry_bytes(table.get(), "OTHER", 7, jan_5_1993, at_14_07);
    EXPECT_EQ(bytes,
              "readme.txt         7   05-Jan-93 14:07   Read this first\r\n"
              "games        < DIR >   05-Jan-93 14:07   Games of all kinds\r\n"
              "other              7   05-Jan-93 14:07   \r\n");
}

}  // namespace
}  // namespace lumbra

namespace lumbra {
namespace {

// Asks the rules directly, without run settings or a formatted line. Being listed and being
// entered are separate answers: /nodirs and a new-files listing hide the line of a folder but
// still walk through it.
TEST(EntryRules, WhichEntriesGetLinesAndWhichFoldersAreEntered)
{
    struct rules_row {
        const char* name;
        host::entry_rules rules;
        const char* entry;
        bool is_folder;
        bool listed, entered;
    };
    // Every set starts from the defaults and changes only what its name says, so a row that
    // differs from plain points to that one switch.
    host::entry_rules plain, hidden, no_dirs, new_only, skipping;
    hidden.hidden_files = hidden.hidden_dirs = true;
    no_dirs.list_dirs = false;
    new_only.new_only = true;
    // Names to skip are given in lower case, and the rows check that @ACCESS and @Files still
    // match them.
    skipping.skipped = {"@access", "@files"};
    // Copied after the skipped names are set, so it has them too. With hidden files shown, the '@'
    // alone no longer drops a file, and the @Files row can only be refused by the skipped list.
    host::entry_rules hidden_skipping = skipping;
    hidden_skipping.hidden_files = true;
    // The .git row uses the set that shows hidden files and folders, which proves that no switch
    // brings back a name with a leading dot.
    const rules_row rows[] = {
        {"a file", plain, "README.TXT", false, true, false},
        {"a folder", plain, "GAMES", true, true, true},
        {"a name starting with a dot", hidden, ".git", true, false, false},
        {"an '@' file without /hfiles", plain, "@BANNER", false, false, false},
        {"an '@' folder without /hdirs", plain, "@OLD", true, false, false},
        {"an '@' file with /hfiles", hidden, "@BANNER", false, true, false},
        {"an '@' folder with /hdirs", hidden, "@OLD", true, true, true},
        {"a folder with /nodirs is entered, not listed", no_dirs, "GAMES", true, false, true},
        {"a folder in a new-files listing", new_only, "GAMES", true, false, true},
        {"a file in a new-files listing", new_only, "NEW.ZIP", false, true, false},
        {"the access file, in any case", skipping, "@ACCESS", false, false, false},
        {"the descriptions file with /hfiles", hidden_skipping, "@Files", false, false, false},
        {"a longer name is no control file", hidden_skipping, "@ACCESS.OLD", false, true, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.rules.listed(r.entry, r.is_folder), r.listed) << r.name;
        // walked_into gets only a name and cannot tell a file from a folder, so the test adds that
        // condition itself; for a file the answer is then false whatever the rules say.
        EXPECT_EQ(r.is_folder && r.rules.walked_into(r.entry), r.entered) << r.name;
    }
}

}  // namespace
}  // namespace lumbra
