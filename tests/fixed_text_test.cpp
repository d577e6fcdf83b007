// The line writer: pieces go in whole or not at all.
#include "run/fixed_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace lumbra {
namespace {

// Each row starts from an empty writer of eight places, runs its calls in order, then checks both
// the text kept and the refused flag. A piece that does not fit, padding included, must add
// nothing at all.
TEST(LineWriter, PiecesFitWholeOrNotAtAll)
{
    using writer = line_writer<8>;
    struct row {
        const char* name;
        std::function<void(writer&)> steps;
        std::string text;
        bool refused;
    } rows[] = {
        {"nothing", [](writer&) {}, "", false},
        {"text that fills it exactly", [](writer& w) { w.put("12345678"); }, "12345678", false},
        {"one character too many is refused whole", [](writer& w) { w.put("123456789"); }, "", true},
        {"a refused piece leaves what came before",
         [](writer& w) {
             w.put("abc");
             w.put("defghi");
         },
         "abc", true},
        {"a later piece that fits still goes in",
         [](writer& w) {
             // The refused six characters leave five places free, so the single character lands
             // right after "abc"; the flag stays set although the last put fitted.
             w.put("abc");
             w.put("defghi");
             w.put('d');
         },
         "abcd", true},
        {"blanks up to the end", [](writer& w) { w.repeat(' ', 8); }, "        ", false},
        {"blanks past the end", [](writer& w) { w.repeat(' ', 9); }, "", true},
        {"a number right-aligned", [](writer& w) { w.number(42, 7); }, "     42", false},
        {"a number wider than its columns", [](writer& w) { w.number(12345678, 7); }, "12345678", false},
        {"a number with leading zeros", [](writer& w) { w.number(5, 2, '0'); }, "05", false},
        {"a number of three digits in two zero-filled columns", [](writer& w) { w.number(100, 2, '0'); }, "100",
         false},
        {"a negative number", [](writer& w) { w.number(-1, 7); }, "     -1", false},
        {"a number whose padding does not fit",
         [](writer& w) {
             // Two places are taken, so seven more columns would end at nine; the digit alone
             // would have fitted, but its padding counts as part of the piece.
             w.put("ab");
             w.number(1, 7);
         },
         "ab", true},
    };
    for (const auto& r : rows) {
        writer w;
        r.steps(w);
        EXPECT_EQ(w.view(), r.text) << r.name;
        EXPECT_EQ(w.refused(), r.refused) << r.name;
    }
}

TEST(LineWriter, SixtyFourBitExtremes)
{
    // The least value needs 19 digits and a sign, which fills 20 places exactly. Its magnitude
    // does not fit a signed 64-bit integer, so a formatter that simply negated it would overflow.
    line_writer<20> w;
    EXPECT_TRUE(w.number(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(w.view(), "-9223372036854775808");
    line_writer<19> narrow;
    EXPECT_FALSE(narrow.number(std::numeric_limits<std::int64_t>::min()));
    // The refusal before left the writer empty, so these 19 digits fill it exactly.
    EXPECT_TRUE(narrow.number(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(narrow.view(), "9223372036854775807");
    EXPECT_TRUE(narrow.refused());
}

}  // namespace
}  // namespace lumbra
