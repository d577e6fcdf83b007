// The byte-level forms of the other outputs, on string literals: JSON
// strings, HTML text, percent-encoding, terminal controls, ISO times, the
// ZIP's path and records, and the board's character sets.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "outputs/charset.h"
#include "formats/zip_write.h"
#include "outputs/formats.h"
#include "outputs/writers.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

// Byte-exact forms are checked against literals: text encoders, ZIP records, character set
// conversion and ISO times. The encoders that append to a string share one table through a
// function pointer, so a new case is one more row. ZIP headers are read back with a little-endian
// reader, and whole archives built from the same listing in different pieces are compared with
// each other. The last test holds the local time against the C library in several zones. It
// changes the TZ variable of the whole process and puts it back at the end.
struct text_row {
    const char* name;
    std::string input, expected;
};

TEST(OutputFormats, TextsInEachForm)
{
    using append = void (*)(std::string&, std::string_view);
    struct form {
        const char* name;
        // The encoders have the same signature and append to the string they are given, so one
        // pointer type serves for them.
        append put;
        // Some rows put the special byte after the first eight or sixteen bytes, or among bytes of
        // 0x80 and above. An encoder that looks at several bytes at once could miss a match in a
        // later block or take a high byte for a control. The NUL in the JSON rows is added with an
        // explicit length, since a plain literal would end at it.
        std::vector<text_row> rows;
    } forms[] = {
        {"JSON string", append_json_string,
         {
             {"plain", "abc", "\"abc\""},
             {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
             {"named escapes", "\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
             {"other control bytes", std::string("\x01\x1b\x1f", 3) + std::string(1, '\0'), "\"\\u0001\\u001B\\u001F\\u0000\""},
             {"slash, DEL and UTF-8 stay", "a/b\x7f\xc3\xa9", "\"a/b\x7f\xc3\xa9\""},
             {"escapes past the first eight bytes", "abcdefghij\"klmnopq\\", "\"abcdefghij\\\"klmnopq\\\\\""},
             {"a control byte among high bytes", "\xff\xfe\x80\x81\xc3\xa9 !\x1f~", "\"\xff\xfe\x80\x81\xc3\xa9 !\\u001F~\""},
         }},
        {"HTML text", append_html_escaped,
         {
             {"markup", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
             {"quotes and ampersand", "say \"hi\" & 'bye'", "say &quot;hi&quot; &amp; &#39;bye&#39;"},
             {"percent stays", "100%", "100%"},
             {"markup past the first words", "0123456789abcdef<b>", "0123456789abcdef&lt;b&gt;"},
             {"a quote among high bytes", "\xe2\x80\x99\xff\xff\xff\xff\xff'x", "\xe2\x80\x99\xff\xff\xff\xff\xff&#39;x"},
         }},
        {"percent-encoded", append_percent_encoded,
         {
             {"unreserved and slash", "AZaz09-._~/", "AZaz09-._~/"},
             {"blank, percent, quote", "a b%\"", "a%20b%25%22"},
             {"high bytes in capitals", "\xc9\xcd", "%C9%CD"},
             {"reserved", "?#&+=:", "%3F%23%26%2B%3D%3A"},
         }},
        {"without controls", append_without_controls,
         {
             {"colour sequence", "\x1b[1;31mred\x1b[0m", "red"},
             {"cursor movement and intermediates", "a\x1b[2J\x1b[?25lb\x1b[1 qc", "abc"},
             {"tab and line ends stay", "a\tb\r\nc", "a\tb\r\nc"},
             {"other controls go", "a\x01\x07\x7f" "b", "ab"},
             {"ESC without a bracket goes alone", "a\x1bZb", "aZb"},
             {"sequence cut at the end", "a\x1b[12", "a"},
             {"CP437 bytes stay", "\xb0\xb1\xb2", "\xb0\xb1\xb2"},
             {"controls past the first words", "0123456789\x1b[0mabcdefgh\x7f!", "0123456789abcdefgh!"},
             {"blanks, tildes and high bytes stay", "        ~~~~~~~~\x80\xff\x01", "        ~~~~~~~~\x80\xff"},
         }},
    };
    for (const form& f : forms)
        for (const text_row& row : f.rows) {
            // A new string for each row, because the encoders add to what is already there.
            std::string out;
            f.put(out, row.input);
            EXPECT_EQ(out, row.expected) << f.name << ": " << row.name;
        }
}

TEST(OutputFormats, ZipPathsAndTimes)
{
    // The ending after the last dot of the last name is replaced by ".zip", so "list.tar.gz" loses
    // only "gz". A dot in a directory name does not count, and neither does one that opens the
    // name: ".hidden" gets ".zip" added. A drive colon ends the directory part just as a slash
    // does.
    struct {
        const char* dest;
        const char* zip;
    } paths[] = {
        {"allfiles.txt", "allfiles.zip"},
        {"c:\\bbs\\allfiles.txt", "c:\\bbs\\allfiles.zip"},
        {"c:\\bbs.d\\listing", "c:\\bbs.d\\listing.zip"},
        {"/srv/list.tar.gz", "/srv/list.tar.zip"},
        {"d:.hidden", "d:.hidden.zip"},
    };
    for (const auto& p : paths)
        EXPECT_EQ(zip_path_of(p.dest), p.zip) << p.dest;
    EXPECT_EQ(last_name_of("c:\\bbs\\allfiles.txt"), "allfiles.txt");
    EXPECT_EQ(last_name_of("d:list"), "list");

    // The last number of a stamp is the offset from UTC in minutes, positive to the east. -570 is
    // nine hours and thirty minutes, written "-09:30", so the sign has to be split off before
    // dividing into hours and minutes.
    struct {
        host::local_stamp when;
        const char* iso;
    } times[] = {
        {{1993, 1, 5, 14, 7, 0, 0}, "1993-01-05T14:07:00+00:00"},
        {{2024, 3, 7, 9, 5, 3, 120}, "2024-03-07T09:05:03+02:00"},
        {{2024, 12, 31, 23, 59, 59, -570}, "2024-12-31T23:59:59-09:30"},
    };
    for (const auto& t : times)
        EXPECT_EQ(iso_time_text(t.when), t.iso);
}

// Reads a little-endian number of up to four bytes, from the highest byte down: for the bytes E0
// 70 it takes 70 first and then shifts it up to give 0x70E0. The caller must have made sure that
// the string reaches that far.
std::uint32_t le(const std::string& s, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    // The cast to unsigned char keeps a byte such as 0xE0 from being widened as a negative number,
    // which would set all the bits above it.
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

TEST(OutputFormats, ZipRecordsFieldByField)
{
    zip_member m;
    m.name = "allfiles.txt";
    m.crc = 0x12345678;
    m.compressed = 100;
    m.uncompressed = 300;
    // In the packed DOS form 0x1A25 holds 13 years after 1980, month 1 and day 5, and the time
    // below holds hour 14 and minute 7.
    m.dos_date = 0x1A25;
    m.dos_time = 0x70E0;
    std::string local = zip_local_header(m);
    // Thirty fixed bytes and the twelve of "allfiles.txt". The size is asserted first because the
    // reads below index into the string.
    ASSERT_EQ(local.size(), 30u + 12u);
    struct field {
        const char* name;
        std::size_t at;
        int bytes;
        std::uint32_t value;
    };
    // Each offset is the one before it plus its width, from 0 up to 30, so no byte of the fixed
    // part goes unchecked.
    const field local_fields[] = {
        {"signature", 0, 4, 0x04034b50}, {"version needed", 4, 2, 20}, {"flags", 6, 2, 0},
        {"method", 8, 2, 8},             {"time", 10, 2, 0x70E0},      {"date", 12, 2, 0x1A25},
        {"crc", 14, 4, 0x12345678},      {"compressed", 18, 4, 100},   {"uncompressed", 22, 4, 300},
        {"name length", 26, 2, 12},      {"extra length", 28, 2, 0},
    };
    for (const field& f : local_fields)
        EXPECT_EQ(le(local, f.at, f.bytes), f.value) << "local " << f.name;
    EXPECT_EQ(local.substr(30), "allfiles.txt");

    std::string dir = zip_directory_of(m);
    // The directory entry, its name and the end record come in one string, in that order.
    ASSERT_EQ(dir.size(), 46u + 12u + 22u);
    const field central_fields[] = {
        {"signature", 0, 4, 0x02014b50}, {"made by", 4, 2, 20},           {"version needed", 6, 2, 20},
        {"flags", 8, 2, 0},              {"method", 10, 2, 8},            {"time", 12, 2, 0x70E0},
        {"date", 14, 2, 0x1A25},         {"crc", 16, 4, 0x12345678},      {"compressed", 20, 4, 100},
        {"uncompressed", 24, 4, 300},    {"name length", 28, 2, 12},      {"extra length", 30, 2, 0},
        {"comment length", 32, 2, 0},    {"disk", 34, 2, 0},              {"internal", 36, 2, 1},
        {"external", 38, 4, 0x20},       {"local offset", 42, 4, 0},
    };
    for (const field& f : central_fields)
        EXPECT_EQ(le(dir, f.at, f.bytes), f.value) << "central " << f.name;
    std::size_t end = 46 + 12;
    // The directory size is 46 + 12 = 58 and leaves out the end record. The directory starts after
    // the local header of 42 bytes and the 100 compressed bytes, at 142.
    const field end_fields[] = {
        {"signature", end, 4, 0x06054b50}, {"disk", end + 4, 2, 0},       {"directory disk", end + 6, 2, 0},
        {"entries here", end + 8, 2, 1},   {"entries", end + 10, 2, 1},   {"directory size", end + 12, 4, 58},
        {"directory offset", end + 16, 4, 30 + 12 + 100},                 {"comment length", end + 20, 2, 0},
    };
    for (const field& f : end_fields)
        EXPECT_EQ(le(dir, f.at, f.bytes), f.value) << "end " << f.name;
}

TEST(OutputCharset, BoardTextsBecomeUtf8)
{
    struct row {
        const char* charset;
        const char* kind;  // name, text or path
        // The kind decides what happens to control bytes: a name shows '?' for them, a path keeps
        // them, and a text loses them along with whole escape sequences. Undefined or malformed
        // bytes become U+FFFD. A sequence that is merely cut short gives one replacement, while
        // the impossible forms give one for each byte. Literals such as "\x01" "b" are split
        // because the b would otherwise be read as another hexadecimal digit.
        std::string input, expected;
    } rows[] = {
        {"cp437", "name", "\xc9\xcd\xbb.txt", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97.txt"},
        {"cp437", "name", "a\x01" "b\x7f.txt", "a?b?.txt"},
        {"cp437", "path", "a\x01" "b", "a\x01" "b"},
        {"cp437", "text", "\x1b[1;31m\xb0\xb1\xb2\x1b[0m ok\x07", "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93 ok"},
        {"cp850", "text", "\xd5", "\xc4\xb1"},  // dotless i
        {"cp1252", "text", "\x80 \x93q\x94", "\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d"},
        {"cp1252", "text", "a\x81" "b", "a\xef\xbf\xbd" "b"},  // a byte the set leaves undefined
        {"latin1", "text", "caf\xe9", "caf\xc3\xa9"},
        {"utf-8", "text", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"utf-8", "text", "a\xff" "b\xc3", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
        {"utf-8", "name", "\xe2\x82", "\xef\xbf\xbd"},  // one sequence cut short
        {"utf-8", "text", "a\xf9\xad\xad\xad\xad" "b", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b"},
        // An overlong form, a surrogate, past U+10FFFF: a replacement a byte.
        {"utf-8", "text", "\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80",
             "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"utf-8", "text", "\xf0\x9f\x98\x80 \xe2\x94\x82", "\xf0\x9f\x98\x80 \xe2\x94\x82"},
    };
    for (const row& r : rows) {
        auto conv = board_text::open(r.charset);
        // An unopened converter must stop the test here, since the calls below go through the
        // pointer.
        ASSERT_TRUE(conv) << r.charset;
        std::string out;
        std::string kind = r.kind;
        if (kind == "name")
            conv->name(r.input, out);
        else if (kind == "path")
            conv->path(r.input, out);
        else
            conv->text(r.input, out);
        // The input is printed with its raw bytes escaped, so rows with the same set and kind can
        // be told apart.
        EXPECT_EQ(out, r.expected) << r.charset << " " << r.kind << " " << ::testing::PrintToString(r.input);
    }
    for (const char* known : {"cp437", "cp850", "cp1252", "latin1", "utf-8"})
        EXPECT_TRUE(board_charset_known(known)) << known;
    // Names have to match exactly: other spellings and capitals are unknown.
    for (const char* unknown : {"", "utf8", "cp-437", "koi8-r", "CP437"})
        EXPECT_FALSE(board_charset_known(unknown)) << unknown;
}

// The same listing and start time give the same archive, however the
// listing's bytes come in.
TEST(ZipWriter, SameListingAndStartGiveTheSameBytes)
{
    test::temp_tree tree;
    std::string listing;
    // 10007 is prime and greater than the number of lines, so the 4000 names differ from each
    // other while looking shuffled. The listing is the same on each run.
    for (int i = 0; i < 4000; ++i)
        listing += "file" + std::to_string(i * 7919 % 10007) + ".zip      1234   05-Jan-93   A file\r\n";
    host::wall_time start{test::fixture_time, 0};
    // The whole listing at once, single bytes, and two block sizes that cut the lines at different
    // places. Only these sizes and the name of the output file vary; the member name and start
    // time stay fixed.
    std::vector<std::size_t> pieces = {listing.size(), 1, 4096, 65536 + 3};
    std::vector<std::string> archives;
    for (std::size_t piece : pieces) {
        std::string name = std::to_string(piece);
        name += ".zip";
        std::string path = tree.path(name);
        auto zip = make_zip_writer(host::open_output(path.c_str(), start), "allfiles.txt", start);
        ASSERT_TRUE(zip);
        // The last piece may be shorter, as substr stops at the end of the view.
        for (std::size_t at = 0; at < listing.size(); at += piece)
            zip->take(std::string_view(listing).substr(at, piece));
        // The archive is read back only after complete, finish and publish have succeeded in this
        // order. Each is asserted, so a failure does not show up later as a difference in bytes.
        ASSERT_TRUE(zip->complete());
        ASSERT_TRUE(zip->finish());
        ASSERT_TRUE(zip->publish());
        archives.push_back(tree.read(name));
        ASSERT_FALSE(archives.back().empty()) << name;
    }
    for (std::size_t i = 1; i < archives.size(); ++i)
        EXPECT_EQ(archives[i], archives[0]) << "pieces of " << pieces[i];
    // Equal archives alone would not show that anything was compressed. So repetitive a listing
    // must shrink to less than a quarter.
    EXPECT_LT(archives[0].size(), listing.size() / 4);
}

}  // namespace
}  // namespace lumbra

namespace lumbra {
namespace {

// The local time of the outputs is the time zone rules' own, offset
// included, also on the days a zone changes its offset.
TEST(LocalStamp, AgreesWithTheTimeZoneRules)
{
    // The choice includes offsets that are not whole hours and a zone whose summer time shifts by
    // only half an hour. The last entry is a rule written out in POSIX form, where the sign is
    // reversed: -5:30 lies east of UTC.
    const char* zones[] = {"UTC", "Europe/Berlin", "America/St_Johns", "Australia/Lord_Howe", "Asia/Kathmandu",
                           "America/New_York", "<+0530>-5:30"};
    const char* had = std::getenv("TZ");
    // The text is copied because a later setenv may invalidate what getenv returned. From then on
    // the pointer only tells whether the variable was set at all.
    std::string before = had ? had : "";
    for (const char* zone : zones) {
        // Each zone on a thread of its own, as the reading threads use it.
        std::thread([zone] {
            // The environment belongs to the whole process, so the zones must not overlap; the
            // join at the end of each pass sees to that. The C library and the host are both told
            // of the new value before any time is converted.
            setenv("TZ", zone, 1);
            tzset();
            host::zone_changed();
            // A fixed seed gives the same times on each run, so a failure can be repeated.
            std::mt19937 gen(7);
            // Neighbouring seconds are included to catch a change applied one second early or
            // late, and the last value is too large for a signed 32-bit time.
            std::vector<std::int64_t> times = {0, 315532800, 1711846799, 1711846800, 1711850400, 1729990800,
                                               1730000000, 4102444799};
            for (int i = 0; i < 3000; ++i)
                times.push_back(315532800 + static_cast<std::int64_t>(gen() % 1000000000u));
            // Every hour around the changes of 2024 in each hemisphere.
            for (std::int64_t t = 1711800000; t < 1712000000; t += 1800)
                times.push_back(t);
            for (std::int64_t t = 1712300000; t < 1712500000; t += 1800)
                times.push_back(t);
            for (std::int64_t t : times) {
                time_t tt = static_cast<time_t>(t);
                struct tm tm = {};
                localtime_r(&tt, &tm);
                host::local_stamp s = host::local_stamp_of({t, 0});
                // struct tm counts years from 1900 and months from 0, and gives the offset in
                // seconds. Comparing the finished texts covers the date, the time and the offset
                // together.
                std::string want = iso_time_text({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                                  tm.tm_sec, static_cast<int>(tm.tm_gmtoff / 60)});
                // A failure leaves only the function of this thread, so the remaining zones are
                // still tried.
                ASSERT_EQ(iso_time_text(s), want) << zone << " at " << t;
            }
        }).join();
    }
    // An unset variable is removed again instead of being set to an empty text, which is a
    // different state.
    if (had)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    // The library and the host have to follow the restored value, or later tests in this process
    // would go on with the last zone.
    tzset();
    host::zone_changed();
}

}  // namespace
}  // namespace lumbra
