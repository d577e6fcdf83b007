#include "run/names.h"

#include <algorithm>
#include <cstring>

namespace lumbra {

namespace {
constexpr char escape_byte = 0x1B;
// The byte ranges of an escape sequence's parameters, intermediates and
// final byte.
constexpr unsigned char first_parameter = 0x30, last_parameter = 0x3F;
constexpr unsigned char first_intermediate = 0x20, last_intermediate = 0x2F;
constexpr unsigned char first_final = 0x40, last_final = 0x7E;

bool is_control(char c) { return is_control_byte(static_cast<unsigned char>(c)); }
}  // namespace

void fold_letters(char* text)
{
    for (; *text; ++text)
        *text = fold_letter(*text);
}

bool equal_folded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_letter(a[i]) != fold_letter(b[i]))
            return false;
    return true;
}

bool equal_folded(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (fold_letter(*a) != fold_letter(*b))
            return false;
    return *a == *b;
}

int compare_folded(const char* a, const char* b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        auto p = static_cast<unsigned char>(fold_letter(static_cast<char>(*x)));
        auto q = static_cast<unsigned char>(fold_letter(static_cast<char>(*y)));
        if (p != q)
            return p < q ? -1 : 1;
        if (*x == '\0')
            break;
    }
    return std::strcmp(a, b);
}

std::string_view shown_name(std::string_view name, std::string& masked)
{
    std::size_t i = 0;
    while (i < name.size() && !is_control(name[i]))
        ++i;
    if (i == name.size())
        return name;
    masked.assign(name);
    for (; i < masked.size(); ++i)
        if (is_control(masked[i]))
            masked[i] = '?';
    return masked;
}

std::string shown_dos_path(std::string_view path)
{
    if (path.size() >= 2 && path[1] == ':')
        path.remove_prefix(2);
    std::string shown;
    shown.reserve(path.size());
    for (char c : path)
        shown += c == '\\' ? '/' : fold_letter(c);
    return shown;
}

std::size_t ansi_sequence_size(std::string_view text)
{
    const std::size_t n = text.size();
    if (n < 2 || text[0] != escape_byte || text[1] != '[')
        return 0;
    auto within = [&](std::size_t at, unsigned char low, unsigned char high) {
        auto b = static_cast<unsigned char>(text[at]);
        return b >= low && b <= high;
    };
    std::size_t j = 2;
    while (j < n && within(j, first_parameter, last_parameter))
        ++j;
    while (j < n && within(j, first_intermediate, last_intermediate))
        ++j;
    if (j == n)
        return n;
    return within(j, first_final, last_final) ? j + 1 : 0;
}

std::string without_ansi_sequences(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // The bytes up to the next ESC go at once: most texts hold none.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t escape = std::min(text.find(escape_byte, i), text.size());
        out.append(text.substr(i, escape - i));
        i = escape;
        if (i == text.size())
            break;
        std::size_t sequence = ansi_sequence_size(text.substr(i));
        if (sequence == 0)
            out += text[i++];
        i += sequence;
    }
    return out;
}

}  // namespace lumbra
