// The description table: the bucket hash, the descriptions file taken
// apart line by line, the description column of an entry line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console/host.h"
#include "listing/desc_more.h"
#include "listing/descriptions.h"
#include "run/settings.h"
#include "support/desc_tables.h"

namespace lumbra {
namespace {

// The table of the folder being looked at, as the tests below load it.
desc_table_ptr table;

// Writes into the listing the description column of an entry line, as the
// walk puts it after the line's columns.
void write_column(const entry_description& description)
{
    std::string column;
    append_description(column, description);
    run_settings.listing->write(column);
}

// The same with the description the table gives a lower-cased name.
void write_described(const char* name)
{
    entry_description found;
    test::look_up(table.get(), name, found);
    write_column(found);
}

TEST(DescHash, ValuesOfTheWorkedExample)
{
    struct row {
        const char* name;
        std::string text;
        int expected;
    } rows[] = {
        {"empty name", "", 0},
        {"a", "a", 81},
        {"the byte 130", "\x82", 100},
        {"readme.txt", "readme.txt", 39},
        {"README.TXT in capitals", "README.TXT", 97},
        // Every step of the worked example is the hash of a prefix.
        {"r", "r", 223},
        {"re", "re", 196},
        {"rea", "rea", 136},
        {"read", "read", 144},
        {"readm (a negative product)", "readm", 135},
        {"readme", "readme", 28},
        {"readme.", "readme.", 106},
        {"readme.t", "readme.t", 199},
        {"readme.tx", "readme.tx", 251},
    };
    for (const auto& r : rows)
        EXPECT_EQ(desc_hash(r.text.c_str()), r.expected) << r.name;
}

TEST(DescHash, EveryResultIsABucket)
{
    std::mt19937 random(1993);
    std::uniform_int_distribution<int> length(1, 300), byte(1, 255);
    for (int i = 0; i < 20000; ++i) {
        std::string name;
        for (int n = length(random); n > 0; --n)
            name += static_cast<char>(byte(random));
        int h = desc_hash(name.c_str());
        ASSERT_GE(h, 0) << i;
        ASSERT_LE(h, 252) << i;
    }
}

TEST(DescTable, LayoutOfTheTable)
{
    EXPECT_EQ(desc_buckets, 253);
    EXPECT_EQ(desc_name_limit, 15u);
    EXPECT_EQ(desc_text_limit, 44u);
}

bool table_empty()
{
    for (int b = 0; b < desc_buckets; ++b)
        if (table && desc_chain(*table, b))
            return false;
    return true;
}

// The entries of one bucket's chain, head first, as "name=description".
std::vector<std::string> chain_of(int bucket)
{
    std::vector<std::string> chain;
    for (desc_link l = table ? desc_chain(*table, bucket) : 0; l;) {
        desc_entry e = desc_entry_in(*table, l);
        chain.push_back(std::string(e.name) + "=" + std::string(e.description));
        l = e.next;
    }
    return chain;
}

// Loads the file into an empty table and writes the description column of
// each name; the listing's bytes as the file would hold them.
std::string columns_for(const std::string& file, const std::vector<std::string>& names,
                        const char* no_desc_text = "")
{
    reset_run_settings();
    run_settings.no_desc_text.assign(no_desc_text);
    std::string bytes;
    run_settings.listing = host::open_text_sink(&bytes);
    host::console_capture cap;
    host::capture_console(&cap);
    table = test::table_of(file);
    for (const auto& name : names)
        write_described(name.c_str());
    host::capture_console(nullptr);
    table.reset();
    run_settings.listing->close();
    run_settings.listing.reset();
    // Nothing of this goes on the console.
    EXPECT_EQ(cap.status + cap.out + cap.err, "");
    return bytes;
}

// A descriptions file, the names looked up in turn, and the description
// columns those lookups write.
struct lookup_row {
    const char* name;
    std::string file;
    std::vector<std::string> lookups;
    std::string expected;
};

// The same, with the table made as a reading thread makes it ahead of the
// walk, and each name looked up there as it would be for the walk: by
// find_description, and by the note made for the name as the folder spells
// it (here in capitals).
std::string columns_made_ahead(const std::string& file, const std::vector<std::string>& names, bool by_note)
{
    reset_run_settings();
    std::string bytes;
    run_settings.listing = host::open_text_sink(&bytes);
    host::text_stream stream = host::open_text_bytes(file);
    desc_table_ptr made = prepare_descriptions(*stream);
    EXPECT_TRUE(made);
    if (!made)
        return {};
    std::vector<std::uint32_t> notes;
    for (const auto& name : names) {
        std::string spelled = name;
        for (char& c : spelled)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        std::uint32_t note = 0;
        EXPECT_TRUE(note_description(*made, spelled.c_str(), note));
        notes.push_back(note);
    }
    entry_description found;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (by_note)
            describe_noted_in(made.get(), notes[i], found);
        else
            test::look_up(made.get(), names[i].c_str(), found);
        write_column(found);
    }
    table.reset();
    run_settings.listing->close();
    run_settings.listing.reset();
    return bytes;
}

TEST(DescTable, LinesTakenApart)
{
    const std::string x50(50, 'x');
    lookup_row rows[] = {
        {"name and description", "README.TXT  Read this first\r\n", {"readme.txt"}, "   Read this first\r\n"},
        {"names match whatever their case", "ReadMe.Txt Mixed\r\n", {"readme.txt"}, "   Mixed\r\n"},
        {"name not in the table", "README.TXT Read this first\r\n", {"other.txt"}, "   \r\n"},
        {"later line wins", "a.txt first\r\nA.TXT second\r\n", {"a.txt"}, "   second\r\n"},
        {"name without description", "a.txt\r\n", {"a.txt"}, "   \r\n"},
        {"name and blanks only", "a.txt \t  \r\n", {"a.txt"}, "   \r\n"},
        {"line of only blanks", " \t \r\nb.txt kept\r\n", {"b.txt", ""}, "   kept\r\n   \r\n"},
        {"leading blanks and tabs", " \t  a.txt \t \t desc\r\n", {"a.txt"}, "   desc\r\n"},
        {"every control character is a blank", "\x01\x1f" "a.txt\x05\x0b" "desc\r\n", {"a.txt"}, "   desc\r\n"},
        {"tab inside the description ends it", "a.txt one two\tthree\r\n", {"a.txt"}, "   one two\r\n"},
        {"control character ends the description", "a.txt one\x01two\r\n", {"a.txt"}, "   one\r\n"},
        {"zero byte ends the description", std::string("a.txt de\0sc\r\n", 13), {"a.txt"}, "   de\r\n"},
        {"zero byte before the name", std::string("\0a.txt desc\r\nb.txt b\r\n", 22), {"a.txt", "b.txt"},
         "   \r\n   b\r\n"},
        {"description cut at 44", "a.txt " + x50 + "\r\n", {"a.txt"}, "   " + std::string(44, 'x') + "\r\n"},
        {"description of exactly 44", "a.txt " + std::string(44, 'y') + "\r\n", {"a.txt"},
         "   " + std::string(44, 'y') + "\r\n"},
        {"trailing blanks belong to the description", "a.txt desc   \r\n", {"a.txt"}, "   desc   \r\n"},
        {"blanks inside the description", "a.txt  two  words \r\n", {"a.txt"}, "   two  words \r\n"},
        {"bytes of 128 and above are ordinary", "\x82\xe9.txt caf\xe9 \xa0\xff\r\n", {"\x82\xe9.txt"},
         "   caf\xe9 \xa0\xff\r\n"},
        {"byte 160 is no blank", "\xa0name \xa0\r\n", {"\xa0name"}, "   \xa0\r\n"},
        {"byte 127 is ordinary", "a\x7f.txt de\x7fsc\r\n", {"a\x7f.txt"}, "   de\x7fsc\r\n"},
        {"name of 15 characters", "abcdefghijklmno desc\r\n", {"abcdefghijklmno"}, "   desc\r\n"},
        {"name of 17 characters is cut at 15", "abcdefghijklmnopq rest\r\n",
         {"abcdefghijklmno", "abcdefghijklmnopq"}, "   pq rest\r\n   \r\n"},
        {"13-character host name", "longname.text found\r\n", {"longname.text"}, "   found\r\n"},
        {"last line without a line end", "a.txt first\r\nb.txt last", {"a.txt", "b.txt"},
         "   first\r\n   last\r\n"},
        {"end-of-file mark in the middle", "a.txt one\r\n\x1a" "b.txt two\r\n", {"a.txt", "b.txt"},
         "   one\r\n   \r\n"},
        {"end-of-file mark inside a line", "a.txt one\x1a two\r\n", {"a.txt"}, "   one\r\n"},
        {"line ends without carriage returns", "a.txt one\nb.txt two\n", {"a.txt", "b.txt"},
         "   one\r\n   two\r\n"},
        {"empty file", "", {"a.txt"}, "   \r\n"},
        {"binary bytes", std::string("\x00\xff\xfe\x01\x02\x80\x00\x0d\x0a\xff\x00\x1b", 12), {"\xff"},
         "   \r\n"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(columns_for(r.file, r.lookups), r.expected) << r.name;
        EXPECT_EQ(columns_made_ahead(r.file, r.lookups, false), r.expected) << r.name << ", made ahead";
        EXPECT_EQ(columns_made_ahead(r.file, r.lookups, true), r.expected) << r.name << ", noted ahead";
    }
}

TEST(DescTable, LongLinesReadInPiecesOf254)
{
    // "a.txt " and 248 more characters fill the first piece exactly.
    const std::string first_piece = "a.txt " + std::string(248, 'x');
    lookup_row rows[] = {
        {"second piece adds its own entry", first_piece + "b.txt second\r\nc.txt third\r\n",
         {"a.txt", "b.txt", "c.txt"}, "   " + std::string(44, 'x') + "\r\n   second\r\n   third\r\n"},
        {"second piece without a description", first_piece + "tail\r\n", {"a.txt", "tail"},
         "   " + std::string(44, 'x') + "\r\n   \r\n"},
        {"a piece of one character more", "a.txt " + std::string(249, 'x') + "b.txt second\r\n",
         {"b.txt", "xb.txt"}, "   \r\n   second\r\n"},
        {"thousands of characters", "a.txt " + std::string(5000, 'z') + "\r\nb.txt after\r\n",
         {"a.txt", "zzzzzzzzzzzzzzz", "b.txt"},
         "   " + std::string(44, 'z') + "\r\n   " + std::string(44, 'z') + "\r\n   after\r\n"},
        {"thousands of blanks", std::string(3000, ' ') + "\r\nb.txt after\r\n", {"b.txt"}, "   after\r\n"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(columns_for(r.file, r.lookups), r.expected) << r.name;
}

TEST(DescTable, NoDescriptionText)
{
    EXPECT_EQ(columns_for("a.txt desc\r\n", {"a.txt", "b.txt"}, "(no description)"),
              "   desc\r\n   (no description)\r\n");
}

TEST(DescTable, BucketsHoldNewestFirstUnderTheLowerCasedName)
{
    reset_run_settings();
    table = test::table_of("README.TXT first\r\nreadme.txt second\r\nReadMe.TXT third\r\n");
    ASSERT_TRUE(table);
    // Bucket of readme.txt, not of README.TXT; the names as the file writes them.
    EXPECT_EQ(desc_chain(*table, 97), 0u);
    EXPECT_EQ(chain_of(39),
              (std::vector<std::string>{"ReadMe.TXT=third", "readme.txt=second", "README.TXT=first"}));

    // Each folder's file makes a table of its own.
    table = test::table_of("a first a\r\n");
    EXPECT_EQ(chain_of(81), std::vector<std::string>{"a=first a"});
    EXPECT_TRUE(chain_of(39).empty());

    // No table: every lookup finds nothing.
    table.reset();
    EXPECT_TRUE(table_empty());
    std::string bytes;
    run_settings.no_desc_text.assign("-");
    run_settings.listing = host::open_text_sink(&bytes);
    write_described("readme.txt");
    write_described("a");
    run_settings.listing->close();
    run_settings.listing.reset();
    EXPECT_EQ(bytes, "   -\r\n   -\r\n");
}

TEST(DescTable, LookupsWithinOneChain)
{
    // Names that share a bucket, so every lookup below has to tell them
    // apart inside one chain.
    const std::vector<std::vector<std::string>> chains = {
        {"readme.txt", "rd0071.txt", "rd0240.txt", "rd0290.txt"},
        {"longname.text", "longername.b6", "longestname.txg"},
        {"game.zip", "game.zipl5"},
        {"readme", "readmeg7"},
    };
    for (const auto& names : chains)
        for (const auto& name : names)
            ASSERT_EQ(desc_hash(name.c_str()), desc_hash(names[0].c_str())) << name;

    lookup_row rows[] = {
        {"names that collide", "readme.txt first\r\nrd0071.txt second\r\nrd0240.txt third\r\n",
         {"rd0240.txt", "readme.txt", "rd0071.txt", "rd0290.txt"},
         "   third\r\n   first\r\n   second\r\n   \r\n"},
        {"a name given twice around a neighbour", "readme.txt old\r\nrd0071.txt other\r\nREADME.TXT new\r\n",
         {"readme.txt", "rd0071.txt"}, "   new\r\n   other\r\n"},
        {"a name given three times", "rd0071.txt one\r\nRD0071.TXT two\r\nRd0071.Txt three\r\nreadme.txt r\r\n",
         {"rd0071.txt", "readme.txt"}, "   three\r\n   r\r\n"},
        {"names of 13 to 15 characters",
         "longname.text thirteen\r\nLONGERNAME.B6 fourteen\r\nlongestname.txg fifteen\r\n",
         {"longestname.txg", "longername.b6", "longname.text", "longestname.tx"},
         "   fifteen\r\n   fourteen\r\n   thirteen\r\n   \r\n"},
        {"a listed name that begins a described one", "game.zipl5 longer name\r\n", {"game.zip", "game.zipl5"},
         "   \r\n   longer name\r\n"},
        {"a listed name that a described one begins", "readme short name\r\n", {"readmeg7", "readme"},
         "   \r\n   short name\r\n"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(columns_for(r.file, r.lookups), r.expected) << r.name;
}

TEST(DescTable, FoldersWithMoreDescribedFilesThanTheSmallestIndexHolds)
{
    // The index starts at 16 places and must grow before it is full: every
    // described name is found, and a name it lacks is not, whatever the count.
    struct row {
        const char* name;
        int described;
    } rows[] = {{"eight", 8}, {"nine", 9}, {"sixteen", 16}, {"seventeen", 17}, {"thirty-three", 33}, {"a thousand", 1000}};
    for (const auto& r : rows) {
        std::string file, expected;
        std::vector<std::string> names;
        for (int i = 0; i < r.described; ++i) {
            std::string name = "file" + std::to_string(i) + ".zip";
            file += name + " about " + std::to_string(i) + "\r\n";
            names.push_back(name);
            expected += "   about " + std::to_string(i) + "\r\n";
        }
        names.push_back("missing.zip");
        expected += "   \r\n";
        EXPECT_EQ(columns_for(file, names), expected) << r.name;
    }
}

// Writes the description column of each name with the table as it stands.
std::string looked_up(std::initializer_list<const char*> names)
{
    std::string bytes;
    run_settings.listing = host::open_text_sink(&bytes);
    for (const char* name : names)
        write_described(name);
    run_settings.listing->close();
    run_settings.listing.reset();
    return bytes;
}

TEST(DescTable, LookupsGoToTheFoldersOwnTable)
{
    reset_run_settings();
    table = test::table_of("a one\r\nreadme.txt r1\r\n");
    EXPECT_EQ(looked_up({"a", "readme.txt", "rd0071.txt"}), "   one\r\n   r1\r\n   \r\n");
    // The next folder's file: only its own lines are found, a later one winning.
    table = test::table_of("rd0071.txt other\r\nb three\r\nB four\r\n");
    EXPECT_EQ(looked_up({"a", "readme.txt", "rd0071.txt", "b"}), "   \r\n   \r\n   other\r\n   four\r\n");
    table.reset();
    EXPECT_EQ(looked_up({"rd0071.txt", "b"}), "   \r\n   \r\n");
}

TEST(DescTable, ManyEntriesAgreeWithThePlainChainWalk)
{
    // Tens of thousands of lines over a few hundred names in mixed case:
    // long chains, many repeats, and more entries than one storage block
    // holds. Every name, and every name cut short by one, is looked up.
    std::mt19937 random(2107);
    std::uniform_int_distribution<int> pick(0, 399), letter(0, 1);
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i)
        names.push_back(std::string("F") + std::to_string(i * 37) + (i % 3 ? ".ZIP" : "") + std::string(i % 5, 'q'));
    std::string file;
    std::vector<std::string> latest(names.size());
    for (int line = 0; line < 60000; ++line) {
        int n = pick(random);
        std::string spelled = names[n];
        for (char& c : spelled)
            if (letter(random) && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        std::string text = "line " + std::to_string(line) + std::string(30, '.');
        file += spelled + " " + text + "\r\n";
        latest[n] = text.substr(0, 44);
    }
    std::vector<std::string> lookups;
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string lower = names[i];
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        lookups.push_back(lower);
        expected += "   " + latest[i] + "\r\n";
        std::string cut = lower.substr(0, lower.size() - 1);
        lookups.push_back(cut);
        bool described = false;
        for (std::size_t j = 0; j < names.size(); ++j)
            if (latest[j].size() && names[j].size() == cut.size() &&
                std::equal(cut.begin(), cut.end(), names[j].begin(),
                           [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
                expected += "   " + latest[j] + "\r\n";
                described = true;
            }
        if (!described)
            expected += "   \r\n";
    }
    EXPECT_EQ(columns_for(file, lookups), expected);
}

TEST(DescTable, FilesWithoutUsableLinesLeaveTheTableEmpty)
{
    struct row {
        const char* name;
        std::string file;
    } rows[] = {
        {"no bytes", ""},
        {"only an end-of-file mark", "\x1a"},
        {"empty lines", "\r\n\r\n"},
        {"blank lines", "   \r\n\t\r\n"},
        {"names without descriptions", "a.txt\r\nb.txt\r\n"},
        {"descriptions without names", std::string("\0text\r\n", 8)},
    };
    for (const auto& r : rows) {
        table = test::table_of(r.file);
        EXPECT_TRUE(table_empty()) << r.name;
        table.reset();
    }
}

}  // namespace
}  // namespace lumbra

namespace lumbra {
namespace {

// The description columns of the names with long descriptions: each
// continuation line at the description column, 35 blanks in.
std::string long_columns_for(const std::string& file, const std::vector<std::string>& names, bool times = false)
{
    reset_run_settings();
    run_settings.long_descriptions = 1;
    run_settings.file_times = times;
    std::string bytes;
    run_settings.listing = host::open_text_sink(&bytes);
    table = test::table_of(file);
    for (const auto& name : names)
        write_described(name.c_str());
    table.reset();
    run_settings.listing->close();
    run_settings.listing.reset();
    return bytes;
}

const std::string under(35, ' ');

TEST(LongDescriptions, ContinuationLinesBelongToTheEntryAbove)
{
    const std::string x50(50, 'x');
    const std::string first_piece = "a.txt " + std::string(248, 'x');
    lookup_row rows[] = {
        {"blank- and tab-led lines", "a.txt first\r\n  second\r\n\tthird\r\nb.txt other\r\n", {"a.txt", "b.txt"},
         "   first\r\n" + under + "second\r\n" + under + "third\r\n   other\r\n"},
        {"leading blanks and tabs all go", "a.txt first\r\n \t \t second line \r\n", {"a.txt"},
         "   first\r\n" + under + "second line \r\n"},
        {"a tab ends the text", "a.txt first\r\n  one\ttwo\r\n", {"a.txt"}, "   first\r\n" + under + "one\r\n"},
        {"a control byte ends the text", "a.txt first\r\n  one\x01two\r\n", {"a.txt"},
         "   first\r\n" + under + "one\r\n"},
        {"cut at 44", "a.txt first\r\n  " + x50 + "\r\n", {"a.txt"},
         "   first\r\n" + under + std::string(44, 'x') + "\r\n"},
        {"a line before any entry", "  orphan\r\na.txt first\r\n", {"a.txt", "orphan"}, "   first\r\n   \r\n"},
        {"after a line that made no entry", "a.txt\r\n  orphan\r\nb.txt b\r\n", {"a.txt", "b.txt"},
         "   \r\n   b\r\n"},
        {"a line without text is passed over", "a.txt first\r\n   \r\n\t\r\n  second\r\n", {"a.txt"},
         "   first\r\n" + under + "second\r\n"},
        {"an empty line ends the entry's lines", "a.txt first\r\n\r\n  orphan\r\n", {"a.txt"}, "   first\r\n"},
        {"a line of control bytes ends them too", "a.txt first\r\n\x01\r\n  orphan\r\n", {"a.txt"},
         "   first\r\n"},
        {"no entry is named by a continuation line", "a.txt first\r\n  b.txt not a name\r\n", {"b.txt", "a.txt"},
         "   \r\n   first\r\n" + under + "b.txt not a name\r\n"},
        {"the entry that wins brings its own lines",
         "a.txt old\r\n  old line\r\nb.txt b\r\nA.TXT new\r\n  new line\r\n  and more\r\n", {"a.txt", "b.txt"},
         "   new\r\n" + under + "new line\r\n" + under + "and more\r\n   b\r\n"},
        {"a winner without lines shows none", "a.txt old\r\n  old line\r\nA.TXT new\r\n", {"a.txt"},
         "   new\r\n"},
        {"a later piece that begins with a blank continues",
         first_piece + "  piece\r\n", {"a.txt"}, "   " + std::string(44, 'x') + "\r\n" + under + "piece\r\n"},
        {"a later piece that begins with a name is an entry", first_piece + "b.txt piece\r\n  line\r\n",
         {"a.txt", "b.txt"}, "   " + std::string(44, 'x') + "\r\n   piece\r\n" + under + "line\r\n"},
        {"bytes of 128 and above are text", "a.txt first\r\n  caf\xe9\r\n", {"a.txt"},
         "   first\r\n" + under + "caf\xe9\r\n"},
        {"the text for none has no lines", "  orphan\r\n", {"a.txt"}, "   \r\n"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(long_columns_for(r.file, r.lookups), r.expected) << r.name;
}

TEST(LongDescriptions, ALineAndItsEndMarkStayInTheirBlock)
{
    // A line goes where it and its lines' end mark both fit: in the last
    // bytes of a block, or else at the start of the next. The place of what
    // follows tells which, and every line reads back as it was put.
    constexpr std::size_t block = desc_more_store::block_size;
    const std::string line44(44, 'x');
    struct row {
        const char* name;
        bool started;       // the line starts an entry's lines, or is added to them
        std::size_t room;   // bytes of the block left for it
        std::uint32_t at;   // the place of the entry started with it, or of the one started after it
    } rows[] = {
        {"added, it and its end mark fill the block", false, 46, block},
        {"added, its end mark a byte short of room", false, 45, block + 46},
        {"started, it and its end mark fill the block", true, 46, block - 46},
        {"started, its end mark a byte short of room", true, 45, block},
    };
    for (const auto& r : rows) {
        desc_more_store store;
        // The first entry's lines, of 1 to 44 bytes, up to the room asked
        // for: an entry started after them gives up a byte to their end mark.
        std::vector<std::string> first = {"a"};
        auto first_at = store.start(first[0]);
        ASSERT_TRUE(first_at) << r.name;
        std::size_t fill = block - r.room - (r.started ? 1 : 0) - 2;
        std::vector<std::size_t> costs(fill / 45 - 1, 45);
        std::size_t rest = 45 + fill % 45;
        costs.push_back(rest / 2);
        costs.push_back(rest - rest / 2);
        for (std::size_t cost : costs) {
            first.push_back(std::string(cost - 1, static_cast<char>('a' + first.size() % 26)));
            ASSERT_TRUE(store.add(first.back())) << r.name;
        }
        std::vector<std::string> second;
        std::optional<std::uint32_t> at;
        if (r.started) {
            at = store.start(line44);
            second = {line44};
        } else {
            ASSERT_TRUE(store.add(line44)) << r.name;
            first.push_back(line44);
            at = store.start("n");
            second = {"n"};
        }
        ASSERT_TRUE(at) << r.name;
        EXPECT_EQ(*at, r.at) << r.name;
        auto read = [&](std::uint32_t from) {
            std::vector<std::string> lines;
            store.each(from, [&](std::string_view text) { lines.emplace_back(text); });
            return lines;
        };
        EXPECT_EQ(read(*first_at), first) << r.name;
        EXPECT_EQ(read(*at), second) << r.name;
    }
}

TEST(LongDescriptions, WithTimesTheColumnIs41In)
{
    EXPECT_EQ(long_columns_for("a.txt first\r\n  second\r\n", {"a.txt"}, true),
              "   first\r\n" + std::string(41, ' ') + "second\r\n");
}

TEST(LongDescriptions, WithoutTheWordABlankLedLineIsAnEntry)
{
    EXPECT_EQ(columns_for("a.txt first\r\n  b.txt second\r\n", {"a.txt", "b.txt"}), "   first\r\n   second\r\n");
}

TEST(LongDescriptions, ManyLinesAgreeWithAPlainModel)
{
    // More lines than one block of the table holds, for one entry and over
    // many, so that entries and their lines cross block ends; names given
    // again later bring their own lines.
    std::mt19937 random(1994);
    std::uniform_int_distribution<int> pick(0, 999), lines(0, 4), length(1, 60);
    std::vector<std::vector<std::string>> latest(1000);
    std::vector<bool> described(1000, false);
    std::string file = "big.zip huge\r\n";
    std::vector<std::string> big;
    for (int i = 0; i < 40000; ++i) {
        std::string text = std::to_string(i) + std::string(40, 'b');
        file += "  " + text + "\r\n";
        big.push_back(text.substr(0, 44));
    }
    for (int line = 0; line < 200000; ++line) {
        int n = pick(random);
        file += std::string("f") + std::to_string(n) + ".zip d" + std::to_string(line) + "\r\n";
        described[n] = true;
        latest[n].clear();
        for (int k = lines(random); k > 0; --k) {
            std::string text = std::to_string(line) + std::string(static_cast<std::size_t>(length(random)), 'm');
            file += (k % 2 ? "\t" : " ") + text + "\r\n";
            latest[n].push_back(text.substr(0, 44));
        }
    }
    std::vector<std::string> names = {"big.zip"};
    std::string expected = "   huge\r\n";
    for (const auto& text : big)
        expected += under + text + "\r\n";
    // The model's description of a name is its last line's; parse it back out.
    std::vector<std::string> last_text(1000);
    for (std::size_t at = 0; at < file.size();) {
        std::size_t end = file.find("\r\n", at);
        std::string line = file.substr(at, end - at);
        at = end + 2;
        if (line[0] == 'f') {
            std::size_t blank = line.find(' ');
            last_text[std::stoi(line.substr(1, blank - 1))] = line.substr(blank + 1);
        }
    }
    for (int n = 0; n < 1000; n += 7) {
        names.push_back(std::string("f") + std::to_string(n) + ".zip");
        if (!described[n]) {
            expected += "   \r\n";
            continue;
        }
        expected += "   " + last_text[n] + "\r\n";
        for (const auto& text : latest[n])
            expected += under + text + "\r\n";
    }
    EXPECT_EQ(long_columns_for(file, names), expected);
}

}  // namespace
}  // namespace lumbra
