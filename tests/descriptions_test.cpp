// The description table: the bucket hash, the descriptions file taken
// apart line by line, the description column of an entry line.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/host.h"
#include "listing/descriptions.h"
#include "run/settings.h"

namespace lumbra {
namespace {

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
    EXPECT_EQ(std::size(desc_table), 253u);
    EXPECT_EQ(sizeof(desc_entry::name), 17u);
    EXPECT_EQ(sizeof(desc_entry::description), 47u);
}

bool table_empty()
{
    for (const desc_entry* head : desc_table)
        if (head)
            return false;
    return true;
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
    desc_stream = host::open_text_bytes(file);
    load_descriptions();
    desc_stream.reset();
    for (const auto& name : names)
        print_description(name.c_str());
    host::capture_console(nullptr);
    free_descriptions();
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
    for (const auto& r : rows)
        EXPECT_EQ(columns_for(r.file, r.lookups), r.expected) << r.name;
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
    clear_descriptions();
    desc_stream = host::open_text_bytes("README.TXT first\r\nreadme.txt second\r\nReadMe.TXT third\r\n");
    load_descriptions();
    desc_stream.reset();
    // Bucket of readme.txt, not of README.TXT; the names as the file writes them.
    EXPECT_EQ(desc_table[97], nullptr);
    const desc_entry* e = desc_table[39];
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "ReadMe.TXT");
    EXPECT_STREQ(e->description, "third");
    ASSERT_NE(e->next, nullptr);
    EXPECT_STREQ(e->next->name, "readme.txt");
    EXPECT_STREQ(e->next->description, "second");
    ASSERT_NE(e->next->next, nullptr);
    EXPECT_STREQ(e->next->next->name, "README.TXT");
    EXPECT_EQ(e->next->next->next, nullptr);

    // Loading adds to what the table holds.
    desc_stream = host::open_text_bytes("a first a\r\n");
    load_descriptions();
    desc_stream.reset();
    ASSERT_NE(desc_table[81], nullptr);
    EXPECT_STREQ(desc_table[81]->name, "a");
    EXPECT_STREQ(desc_table[81]->description, "first a");
    EXPECT_NE(desc_table[39], nullptr);

    // Freed: every head empty, every lookup finds nothing.
    free_descriptions();
    EXPECT_TRUE(table_empty());
    std::string bytes;
    run_settings.no_desc_text.assign("-");
    run_settings.listing = host::open_text_sink(&bytes);
    print_description("readme.txt");
    print_description("a");
    run_settings.listing->close();
    run_settings.listing.reset();
    EXPECT_EQ(bytes, "   -\r\n   -\r\n");
    free_descriptions();
    EXPECT_TRUE(table_empty());
}

TEST(DescTable, ClearEmptiesTheHeadsWithoutFreeing)
{
    // Entries the table does not own: clearing must not free them.
    desc_entry second{"b", "two", nullptr};
    desc_entry first{"a", "one", &second};
    desc_table[81] = &first;
    desc_table[252] = &second;
    clear_descriptions();
    EXPECT_TRUE(table_empty());
    EXPECT_STREQ(first.description, "one");
    EXPECT_EQ(first.next, &second);
    free_descriptions();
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
        clear_descriptions();
        desc_stream = host::open_text_bytes(r.file);
        load_descriptions();
        desc_stream.reset();
        EXPECT_TRUE(table_empty()) << r.name;
        free_descriptions();
    }
}

}  // namespace
}  // namespace lumbra
