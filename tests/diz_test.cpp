// The description an upload carries: which names are archives, and the
// FILE_ID.DIZ's bytes taken apart into the lines of an entry.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "listing/diz.h"

namespace lumbra {
namespace {

// Checks how file names are told apart as archives and how a description's raw bytes become lines,
// with two tables of rows. The first test hands names to archive_kind_of and compares the kind, or
// the lack of one. The second hands bytes to diz_lines and compares whether there is a description
// at all, then its first line, then the lines under it. The rows share no state, so one can be
// added or moved alone.
TEST(ArchiveKind, ByTheEndOfTheName)
{
    using host::archive_kind;
    struct row {
        const char* name;
        // Empty where the name is no archive: "zip" has no dot, ".zip" has nothing before it, and
        // in "game.zip.txt" only the last ending counts.
        std::optional<archive_kind> kind;
    } rows[] = {
        {"game.zip", archive_kind::zip},  {"GAME.ZIP", archive_kind::zip},     {"Game.Lzh", archive_kind::lha},
        {"game.lha", archive_kind::lha},  {"game.rar", archive_kind::rar},     {"game.7z", archive_kind::seven_zip},
        {"GAME.7Z", archive_kind::seven_zip}, {"game.arj", archive_kind::arj},    {"zip", std::nullopt},
        {".zip", std::nullopt},           {"game.zip.txt", std::nullopt},      {"gamezip", std::nullopt},
        {"game.tar.7z", archive_kind::seven_zip}, {"game.arc", archive_kind::arc},  {"GAME.ARC", archive_kind::arc},
        {"Game.Arc", archive_kind::arc},      {"arc", std::nullopt},             {".arc", std::nullopt},
        {"game.ark", std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(archive_kind_of(r.name), r.kind) << r.name;
}

TEST(DizLines, TheRulesOfTheBytes)
{
    // Six bytes past the cut of 44, so a missing cut shows in the rows that use it.
    const std::string x50(50, 'x');
    struct row {
        const char* name;
        // A std::string, since one row holds a zero byte and must give its length (5) to keep what
        // follows it. Literals such as "\x1a" "e" are split because a hex escape would take the
        // next letter as one more digit.
        std::string bytes;
        // Whether the lines after the first are asked for. When false, the lines expected are
        // none, even where the bytes hold more.
        bool more;
        // Empty means that diz_lines gives no description, which is not the same as an empty first
        // line.
        std::optional<std::string> text;
        // The lines after the first that has text, without the blank ones. Of the twelve lines "0"
        // to "11", "0" is the text, "1" to "9" are here and the last two are dropped.
        std::vector<std::string> lines;
    } rows[] = {
        {"one line", "Utility v1.0\r\n", false, "Utility v1.0", {}},
        {"leading blanks of the first line go", "   Utility\r\n", false, "Utility", {}},
        {"trailing blanks stay", "Utility  \r\n", false, "Utility  ", {}},
        {"first line cut at 44", x50 + "\r\n", false, std::string(44, 'x'), {}},
        {"without long only the first line", "one\r\ntwo\r\n", false, "one", {}},
        {"with long the next lines, blanks kept", "one\r\n  two\r\nthree\r\n", true, "one", {"  two", "three"}},
        {"next lines cut at 44", "one\r\n" + x50 + "\n", true, "one", {std::string(44, 'x')}},
        {"a line whose text starts past the cut stays, blank", "one\r\n" + std::string(50, ' ') + "x\n", true, "one",
         {std::string(44, ' ')}},
        {"at most nine more", "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n", true, "0",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"lines end at LF alone", "one\ntwo\n", true, "one", {"two"}},
        {"a CR not before LF is a control byte", "one\rtwo\r\n", false, "one?two", {}},
        {"a CR at the very end is dropped", "one\r", false, "one", {}},
        {"Ctrl-Z ends the bytes", "one\r\n\x1atwo\r\n", true, "one", {}},
        {"Ctrl-Z inside a line", "on\x1a" "e\r\n", false, "on", {}},
        {"a tab is a blank", "\tone\ttwo\r\n\tthree\r\n", true, "one two", {" three"}},
        {"other control bytes are ?", "a\x01" "b\x1b[2Jc\x7f" "d\r\n", false, "a?bc?d", {}},
        {"colour leaves no trace", "\x1b[1;33mZapper\x1b[0m 2.0\r\n", false, "Zapper 2.0", {}},
        {"colour in the lines under it", "one\r\n\x1b[31m  red\x1b[m\r\n", true, "one", {"  red"}},
        {"a sequence with intermediates", "a\x1b[1 qb\r\n", false, "ab", {}},
        {"a sequence of every kind", "a\x1b[?25lb\x1b[2Jc\x1b[10;20Hd\r\n", false, "abcd", {}},
        {"an ESC that starts none is ?", "a\x1b" "b\r\n", false, "a?b", {}},
        {"an ESC [ without its final byte is ?", "a\x1b[1\x01" "b\r\n", false, "a?[1?b", {}},
        {"a line end ends no sequence", "a\x1b[1\nb\r\n", true, "a?[1", {"b"}},
        {"a sequence cut by the end goes", "one\x1b[1;3", false, "one", {}},
        {"a sequence cut by Ctrl-Z goes", "one\x1b[1\x1a" "m", false, "one", {}},
        {"a line of colour only is left out", "\x1b[2J\x1b[0m\r\none\r\n", true, "one", {}},
        {"a blank line in colour is left out", "one\r\n \x1b[44m  \x1b[0m\r\ntwo\r\n", true, "one", {"two"}},
        {"a CR before the final colour is the last", "one\r\x1b[0m", false, "one", {}},
        {"a CR before Ctrl-Z is the last", "one\r\x1a", false, "one", {}},
        {"the last line's CR at the end", "one\r\ntwo\r", true, "one", {"two"}},
        {"only one CR at the end goes", "one\r\r", false, "one?", {}},
        {"a zero byte is ?", std::string("a\0b\r\n", 5), false, "a?b", {}},
        {"bytes of 128 and above stay", "caf\xe9 \xb0\xb1\r\n", false, "caf\xe9 \xb0\xb1", {}},
        {"blank lines are left out", "\r\n   \r\n\t\r\none\r\n \r\n\r\ntwo\r\n", true, "one", {"two"}},
        {"a line of control bytes has text", "\x01\r\none\r\n", true, "?", {"one"}},
        {"no line with text", "\r\n  \r\n\t\t\r\n", true, std::nullopt, {}},
        {"no bytes", "", true, std::nullopt, {}},
        {"only Ctrl-Z", "\x1a", true, std::nullopt, {}},
        {"last line without a line end", "one\r\ntwo", true, "one", {"two"}},
        {"only the first 4,096 bytes count", std::string(4096, '\n') + "late\r\n", true, std::nullopt, {}},
        {"a line cut by the limit", std::string(4093, '\n') + "abcdef", false, "abc", {}},
    };
    for (const auto& r : rows) {
        std::optional<diz_description> d = diz_lines(r.bytes, r.more);
        // An ASSERT, because *r.text is read below: a mismatch ends the test at this row, and the
        // rows after it are not tried.
        ASSERT_EQ(d.has_value(), r.text.has_value()) << r.name;
        // Both are empty here, as the row expects, so there is nothing more to compare.
        if (!d)
            continue;
        EXPECT_EQ(d->text, *r.text) << r.name;
        // Compares the number and the order of the lines as well as their bytes.
        EXPECT_EQ(d->more, r.lines) << r.name;
    }
}

}  // namespace
}  // namespace lumbra
