// Numbers as the totals of the listing show them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "run/numbers.h"

namespace lumbra {
namespace {

// Counts are turned into text here in two ways: digits grouped in threes from the right with
// commas, and a grouped number followed by the singular or plural noun the caller supplies. A
// failing row prints its number.
TEST(Numbers, GroupsOfThreeDigits)
{
    struct row {
        std::uint64_t n;
        const char* grouped;
    };
    const row rows[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {9999, "9,999"},
        {100000, "100,000"},
        {999999, "999,999"},
        {1000000, "1,000,000"},
        {1234567, "1,234,567"},
        {5368709120ULL, "5,368,709,120"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const row& r : rows)
        EXPECT_EQ(grouped_number(r.n), r.grouped) << r.n;
}

TEST(Numbers, CountedInTheSingularOnlyForOne)
{
    struct row {
        std::uint64_t n;
        const char* text;
    };
    // Zero takes the plural, and so does 1001, so the choice rests on the whole value being 1 and
    // not on its last digit.
    const row rows[] = {
        {0, "0 files"}, {1, "1 file"}, {2, "2 files"}, {1000, "1,000 files"}, {1001, "1,001 files"},
    };
    for (const row& r : rows)
        EXPECT_EQ(counted(r.n, "file", "files"), r.text) << r.n;
    EXPECT_EQ(counted(1, "directory", "directories"), "1 directory");
    EXPECT_EQ(counted(11, "byte", "bytes"), "11 bytes");
}

}  // namespace
}  // namespace lumbra
