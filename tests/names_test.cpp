// Names as the board compares and shows them: the one A-Z folding, the
// search order, and the shown form of names with control bytes.
#include <gtest/gtest.h>

#include <string>

#include "run/names.h"

namespace lumbra {
namespace {

// The second row holds the neighbours of both ranges: "@" (64) and "[" (91) around A-Z, "`" (96)
// and "{" (123) around a-z. A range wrong by one at either end would change one of them.
TEST(Names, FoldingTouchesOnlyTheLettersAToZ)
{
    struct row {
        const char* name;
        std::string text, folded;
    } rows[] = {
        {"capitals", "ALLFILES.TXT", "allfiles.txt"},
        {"edges of the range", "@AZ[`az{", "@az[`az{"},
        {"bytes of 128 and above", "\xC4\xD6\xDC-X", "\xC4\xD6\xDC-x"},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        // fold_letters writes into the text it is given, so it gets a copy and row.text stays as
        // it was for equal_folded.
        std::string text = row.text;
        fold_letters(text.data());
        EXPECT_EQ(text, row.folded) << row.name;
        EXPECT_TRUE(equal_folded(row.text, row.folded)) << row.name;
    }
    EXPECT_FALSE(equal_folded("A", "AB"));
    // These two differ by 32, just as "A" and "a" do, so a comparison that ignores that bit for
    // all bytes would wrongly call them equal.
    EXPECT_FALSE(equal_folded("[", "{"));
}

TEST(Names, SearchOrderFoldsThenBreaksTiesInByteOrder)
{
    struct row {
        const char* a;
        const char* b;
        int sign;
    } rows[] = {
        {"A_B", "AB", -1},  // "_" (95) before "b" (98) once folded
        {"ab", "AC", -1},
        {"ABC", "abc", -1},  // equal folded: "A" (65) before "a" (97)
        {"abc", "abc", 0},
        {"ab", "a", 1},
    };
    for (const auto& row : rows) {
        int c = compare_folded(row.a, row.b);
        // Reduces the result to -1, 0 or 1, since just the sign counts: for c = 5 this is 1 - 0 =
        // 1.
        EXPECT_EQ((c > 0) - (c < 0), row.sign) << row.a << " vs " << row.b;
    }
}

// Each control byte turns into one "?", so the shown name keeps its length. The row with the zero
// byte passes the size 4, without which the string would end after two bytes.
TEST(Names, ControlBytesAreShownAsQuestionMarks)
{
    struct row {
        const char* name;
        std::string text, shown;
    } rows[] = {
        {"plain name", "readme.txt", "readme.txt"},
        {"line feed", "a\nb.txt", "a?b.txt"},
        {"escape sequence", "t\x1b]0;x\x07", "t?]0;x?"},
        {"delete and a zero byte", std::string("d\x7f\0e", 4), "d??e"},
        {"space and high bytes stay", "a b\xE9\xFF", "a b\xE9\xFF"},
    };
    for (const auto& row : rows) {
        // Buffer for shown_name to work in; it has to outlive the copy made of the result in the
        // next statement.
        std::string masked;
        EXPECT_EQ(std::string(shown_name(row.text, masked)), row.shown) << row.name;
    }
}

// The size counts from the ESC through the final byte: ESC, "[", "1;33" and "m" make 7. A result
// of 0 means that no sequence starts here, while text that ends inside a sequence counts in full.
TEST(Names, AnsiEscapeSequencesByTheirBytes)
{
    struct row {
        const char* name;
        std::string text;
        std::size_t size;
    } rows[] = {
        {"colour", "\x1b[1;33mZap", 7},
        {"no parameters", "\x1b[m", 3},
        {"parameters then intermediates", "\x1b[1 q", 5},
        {"a private parameter", "\x1b[?25l", 6},
        {"the last final byte", "\x1b[~", 3},
        {"cut short by the end: all of it", "\x1b[1;3", 5},
        {"ESC and [ alone: all of it", "\x1b[", 2},
        {"an intermediate then a parameter is none", "\x1b[ 1m", 0},
        {"a control byte for the final is none", "\x1b[1\r", 0},
        {"DEL for the final is none", "\x1b[1\x7f", 0},
        {"ESC not followed by [", "\x1b]0;x\x07", 0},
        {"ESC alone", "\x1b", 0},
        {"not at the start", "a\x1b[m", 0},
        {"empty", "", 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ansi_sequence_size(r.text), r.size) << r.name;
    // Removes 7 bytes, then 4, then the 3 bytes of the sequence cut short at the end.
    EXPECT_EQ(without_ansi_sequences("\x1b[1;33mZapper\x1b[0m 2.0\x1b[5"), "Zapper 2.0");
    // The literals are split after \x1b because a following "b" would be read as another hex
    // digit.
    EXPECT_EQ(without_ansi_sequences("a\x1b" "b\x1b[\x01"), "a\x1b" "b\x1b[\x01");
}

// A drive is one character and a colon at the start, so "d:Files" loses two bytes, while the colon
// in third place of "ab:cd" stays. Lower case applies to A-Z alone, which leaves \xC9 untouched.
TEST(Names, DosPathsAreShownWithoutDriveInLowerCaseWithSlashes)
{
    struct row {
        const char* name;
        const char* path;
        const char* shown;
    } rows[] = {
        {"drive and backslashes", "D:\\BBS\\FILES\\GAMES\\", "/bbs/files/games/"},
        {"root of a drive", "D:\\", "/"},
        {"drive and a relative path", "d:Files", "files"},
        {"no drive", "\\srv\\Bbs", "/srv/bbs"},
        {"slashes stay", "Area/Games", "area/games"},
        {"colon later is no drive", "ab:cd", "ab:cd"},
        {"empty", "", ""},
        {"high bytes as they are", "\xC9T\xC9", "\xC9t\xC9"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(shown_dos_path(row.path), row.shown) << row.name;
}

}  // namespace
}  // namespace lumbra
