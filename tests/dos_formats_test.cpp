/*
 * Checks conversions between plain values and their DOS forms: packed date and time words, CR LF
 * text and the fixed-width time line. Each test calls its function directly and compares the
 * result with literals, so no files or settings take part. Table rows carry a name that a failure
 * prints.
 */
#include "formats/dos_formats.h"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

TEST(DosFormats, PacksStampsWithClamps)
{
    // Expected words are spelled out as shifts: 1993 is 13 years after 1980, and 9 seconds are
    // stored halved as 4. A moment outside the range moves to its nearest end, time included, so
    // 1979 gives midnight on 1 January 1980.
    struct row {
        const char* name;
        int year, month, day, hour, minute, second;
        std::uint16_t date, time;
    } rows[] = {
        {"plain", 1993, 1, 5, 14, 7, 9, (13 << 9) | (1 << 5) | 5, (14 << 11) | (7 << 5) | 4},
        {"first day", 1980, 1, 1, 0, 0, 0, (1 << 5) | 1, 0},
        {"before 1980", 1979, 12, 31, 23, 59, 59, (1 << 5) | 1, 0},
        {"middle of 2107 keeps its date", 2107, 6, 15, 12, 30, 20, (127 << 9) | (6 << 5) | 15,
         (12 << 11) | (30 << 5) | 10},
        {"first moment of 2107", 2107, 1, 1, 0, 0, 0, (127 << 9) | (1 << 5) | 1, 0},
        {"last day", 2107, 12, 31, 23, 59, 59, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {"after 2107", 2108, 1, 1, 0, 0, 0, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
    };
    for (const auto& r : rows) {
        dos_stamp s = pack_dos_stamp(r.year, r.month, r.day, r.hour, r.minute, r.second);
        EXPECT_EQ(s.date, r.date) << r.name;
        EXPECT_EQ(s.time, r.time) << r.name;
    }
}

TEST(DosFormats, TextModeBothWays)
{
    // The ctrl-z literal is split in two because c and d are hex digits and would extend the \x1a
    // escape.
    struct row {
        const char* name;
        std::string raw, text;
        bool ended;
    } reads[] = {
        {"crlf", "a\r\nb\r\n", "a\nb\n", false},
        {"lone cr dropped", "a\rb", "ab", false},
        {"ctrl-z ends", std::string("ab\x1a" "cd", 5), "ab", true},
        {"ctrl-z first", "\x1a", "", true},
        {"empty", "", "", false},
    };
    for (const auto& r : reads) {
        std::string out(r.raw.size(), '\0');
        bool ended = false;
        out.resize(dos_text_decode(r.raw, out.data(), ended));
        EXPECT_EQ(out, r.text) << r.name;
        EXPECT_EQ(ended, r.ended) << r.name;
    }
    std::string out(64, '\0');
    out.resize(dos_text_encode("one\ntwo\n\nend", out.data()));
    EXPECT_EQ(out, "one\r\ntwo\r\n\r\nend");
}

TEST(DosFormats, TimeTextHasTwoDigitDay)
{
    // The weekday comes from the first argument and not from the date: 1 prints Mon although 5
    // January 1994 was a Wednesday.
    EXPECT_EQ(dos_time_text(1, 1, 5, 14, 3, 9, 1994), "Mon Jan 05 14:03:09 1994\n");
    EXPECT_EQ(dos_time_text(6, 12, 31, 0, 0, 0, 2026), "Sat Dec 31 00:00:00 2026\n");
}

}  // namespace
}  // namespace lumbra
