/*
 * Recognises archives by the ending of their name and turns the raw bytes of an archive's
 * description member into the texts of a listing entry. The bytes are cut to size, stripped of
 * escape sequences, split into lines and made printable one line at a time; the first line with
 * text becomes the description and later ones go under it. The resulting strings belong to the
 * caller's holder, and the entry only views them.
 */
#include "listing/diz.h"

#include <algorithm>

#include "listing/descriptions.h"
#include "run/names.h"

namespace lumbra {
namespace {

constexpr char end_of_file_mark = 26;
constexpr char shown_for_control = '?';

bool ends_with_folded(std::string_view name, std::string_view ending)
{
    // The strict comparison wants something before the ending: a file named just ".zip" (4 > 4
    // fails) is no archive.
    return name.size() > ending.size() && equal_folded(name.substr(name.size() - ending.size()), ending);
}

// A line as the listing may show it: tab a blank, other control bytes "?".
std::string shown_line(std::string_view raw)
{
    std::string line(raw);
    for (char& c : line) {
        auto b = static_cast<unsigned char>(c);
        if (c == '\t')
            c = ' ';
        else if (is_control_byte(b))
            c = shown_for_control;
    }
    return line;
}

}  // namespace

std::optional<host::archive_kind> archive_kind_of(std::string_view name)
{
    if (ends_with_folded(name, ".zip"))
        return host::archive_kind::zip;
    if (ends_with_folded(name, ".lzh") || ends_with_folded(name, ".lha"))
        return host::archive_kind::lha;
    if (ends_with_folded(name, ".arj"))
        return host::archive_kind::arj;
    if (ends_with_folded(name, ".rar"))
        return host::archive_kind::rar;
    if (ends_with_folded(name, ".7z"))
        return host::archive_kind::seven_zip;
    if (ends_with_folded(name, ".arc"))
        return host::archive_kind::arc;
    return std::nullopt;
}

std::optional<diz_description> diz_lines(std::string_view bytes, bool more_lines)
{
    bytes = bytes.substr(0, diz_byte_limit);
    bytes = bytes.substr(0, bytes.find(end_of_file_mark));
    // A caller's colour leaves no trace, not even a "?" for its ESC.
    const std::string plain = without_ansi_sequences(bytes);
    // The views taken in the loop point into plain, so it has to live as long as the loop does.
    bytes = plain;
    std::optional<diz_description> found;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view raw = bytes.substr(0, end);
        // Without the npos test, end + 1 would wrap to 0 and the last line would repeat forever.
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        // The end of the bytes ends the last line as a line end would.
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        // Converted before the blank test, so a line of tabs is skipped, while a lone control byte
        // becomes "?" and counts as text.
        std::string line = shown_line(raw);
        std::size_t first_text = line.find_first_not_of(' ');
        if (first_text == std::string::npos)
            continue;
        if (!found) {
            found.emplace();
            found->text = line.substr(first_text, desc_text_limit);
            if (!more_lines)
                break;
            continue;
        }
        line.resize(std::min(line.size(), desc_text_limit));
        found->more.push_back(std::move(line));
        if (found->more.size() == diz_more_limit)
            break;
    }
    return found;
}

void describe_from_diz(std::string_view bytes, bool more_lines, std::optional<diz_description>& held,
                       entry_description& description)
{
    // Refilling held invalidates views into its earlier texts. With no text found, description
    // stays untouched.
    held = diz_lines(bytes, more_lines);
    if (!held)
        return;
    description.found = true;
    description.text = held->text;
    // By reference, since a view of a loop copy would dangle.
    for (const std::string& line : held->more)
        description.more.push_back(line);
}

}  // namespace lumbra
