// What the decisions make of a folder's value, made here, before the walk
// lists it: each listed entry's line from the descriptions file's bytes,
// the archives whose FILE_ID.DIZ a line needs, and the lines made with them.
#include <gtest/gtest.h>

#include <cstdint>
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

constexpr std::uint16_t jan_5_1993 = ((1993 - 1980) << 9) | (1 << 5) | 5;
constexpr std::uint16_t at_14_07 = (14 << 11) | (7 << 5);

struct entry {
    const char* name;
    std::int64_t size = 1;  // -1: a sub-directory
    bool looked = true;
};

struct switches {
    std::int16_t times = 0, long_lines = 0, diz = 0;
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

// The details kept of each entry, one "name|description|more..." line
// each, "-" for no description; "" for an entry none were kept of.
void write_details(const decided_folder& made, std::size_t count, std::string& details)
{
    std::string_view name;
    std::optional<std::string_view> description;
    std::vector<std::string_view> more;
    for (std::size_t place = 0; place < count; ++place) {
        if (!made.details(place, name, description, more))
            continue;
        details += name;
        details += '|';
        details += description.value_or("-");
        for (std::string_view line : more) {
            details += '|';
            details += line;
        }
        details += '\n';
    }
}

// The folder's value in, the lines made ahead of the walk out (and with
// details, the entry details kept with them).
void decide(const row& r, std::string& lines, std::string& asked, std::string* details = nullptr)
{
    reset_run_settings();
    run_settings.file_times = r.with.times;
    run_settings.long_descriptions = r.with.long_lines;
    run_settings.diz_descriptions = r.with.diz;
    std::optional<std::string_view> bytes;
    if (r.descriptions)
        bytes = *r.descriptions;
    std::unique_ptr<decided_folder> made = decided_folder::of_descriptions(bytes, !r.descriptions, details != nullptr);
    ASSERT_TRUE(made) << r.name;
    host::entry_rules rules = entry_rules_of_run();
    for (std::size_t place = 0; place < r.entries.size(); ++place) {
        const entry& e = r.entries[place];
        host::ahead_entry value;
        value.place = place;
        value.name = e.name;
        value.plain_file = e.size != -1;
        value.is_folder = e.size == -1;
        value.looked = e.looked;
        value.size = e.size == -1 ? 0 : e.size;
        value.date = jan_5_1993;
        value.time = at_14_07;
        if (!rules.listed(e.name, value.is_folder))
            continue;
        if (!made->describe(value)) {
            made->make_line(value, nullptr);
            continue;
        }
        asked += std::string(e.name) + " ";
        auto found = r.dizzes.find(e.name);
        std::optional<std::string> diz;
        if (found != r.dizzes.end())
            diz = found->second;
        made->make_line(value, &diz);
    }
    for (std::size_t place = 0; place < r.entries.size(); ++place)
        lines += made->line(place);
    if (details)
        write_details(*made, r.entries.size(), *details);
    reset_run_settings();
}

TEST(DecidedFolder, LinesFromTheFolderValue)
{
    const std::string column(35, ' ');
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
        {"an entry whose target could not be read is left to the walk", std::nullopt, {}, {{"GONE.TXT", 1, false}},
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
        std::string lines, asked;
        decide(r, lines, asked);
        EXPECT_EQ(lines, r.lines) << r.name;
        EXPECT_EQ(asked, r.asked) << r.name;
    }
}

TEST(DecidedFolder, EntryDetailsMadeWithTheLines)
{
    struct details_row {
        row folder;
        std::string details;
    };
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
        {{"none kept of an entry left to the walk", std::nullopt, {}, {{"GONE.TXT", 1, false}, {"X"}}, {}, "", ""},
         "x|-\n"},
    };
    for (const auto& r : rows) {
        std::string lines, asked, details;
        decide(r.folder, lines, asked, &details);
        EXPECT_EQ(details, r.details) << r.folder.name;
    }
}

TEST(DecidedFolder, AccessJudgedWithTheValue)
{
    using part = host::folder::part;
    using state = decided_folder::access_state;
    struct access_row {
        const char* name;
        part read;
        std::optional<std::string_view> bytes;  // as read whole with the value
        state decided;
        bool listed;
        std::string said;
    };
    const access_row rows[] = {
        {"a level the run lists", part::there, "/access=1\r\n", state::judged, true, "access=1, "},
        {"a level above the run's", part::there, "/access=2\r\n", state::judged, false,
         "skipping [access too high]"},
        {"only the first line counts", part::there, "\r\n/deny\r\n", state::judged, true, ""},
        {"a file of no bytes", part::there, "", state::judged, false, "Bad '@access' file"},
        {"no access file", part::not_there, std::nullopt, state::not_there, false, ""},
        {"a failure to read it", part::failed, std::nullopt, state::failed, false, ""},
        {"one not read whole is left to the walk", part::there, std::nullopt, state::left, false, ""},
        {"one not read is left to the walk", part::not_read, std::nullopt, state::left, false, ""},
    };
    for (const auto& r : rows) {
        reset_run_settings();
        std::unique_ptr<decided_folder> made = decided_folder::of_descriptions(std::nullopt, true, false);
        ASSERT_TRUE(made) << r.name;
        made->decide_access(r.read, r.bytes);
        EXPECT_EQ(made->access(), r.decided) << r.name;
        EXPECT_EQ(made->verdict().listed, r.listed) << r.name;
        EXPECT_EQ(made->verdict().said, r.said) << r.name;
    }
    reset_run_settings();
}

}  // namespace
}  // namespace lumbra
