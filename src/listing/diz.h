// Descriptions that uploads carry: the FILE_ID.DIZ inside an archive,
// taken apart into the description of its entry line and, with long
// descriptions, the lines under it. Pure byte-level functions; the host
// layer reads the member.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/host.h"
#include "listing/descriptions.h"

namespace lumbra {

// The most of a member that is ever read, and how many lines it may give
// under its entry line.
constexpr std::size_t diz_byte_limit = 4096;
constexpr std::size_t diz_more_limit = 9;

// The kind of archive a file's name says it is (".zip", ".lzh" or ".lha",
// ".arj", ".arc", ".rar", ".7z", letters in any case); none for any other name.
std::optional<host::archive_kind> archive_kind_of(std::string_view name);

// What was read with the folder's value of the FILE_ID.DIZ of an archive that
// the folder holds: read says it was (the walk then opens nothing); bytes
// are the member's first bytes, none when the archive gave none.
struct diz_read {
    bool read = false;
    std::optional<std::string_view> bytes;
};

struct diz_description {
    std::string text;
    std::vector<std::string> more;
};

// The description in a member's bytes (at most the first 4,096 count): a
// Ctrl-Z ends them; ANSI escape sequences are taken out; lines end at LF
// or the end, a CR before it dropped; a tab is a blank and every other
// byte 0-31 or 127 a "?" (the text is a caller's); lines of blanks only
// are left out. The first line left, without its leading blanks and cut
// at 44 characters, is the description; with more_lines the next ones
// left, at most 9, cut at 44 with their leading blanks kept, go under it.
// None when no line has text.
std::optional<diz_description> diz_lines(std::string_view bytes, bool more_lines);

// Gives an entry's description the text and lines of a FILE_ID.DIZ's
// bytes, when they have any (as diz_lines takes them); held keeps those
// texts, which the description then points into.
void describe_from_diz(std::string_view bytes, bool more_lines, std::optional<diz_description>& held,
                       entry_description& description);

}  // namespace lumbra
