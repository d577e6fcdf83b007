// The text forms of the JSON and HTML outputs. Byte 0 picks the board's
// character set; the rest is a name or text of the board. Each form is
// undone by a plain model and compared with the input, and the converted
// text is checked to be valid UTF-8 with no control byte left.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "outputs/charset.h"
#include "outputs/formats.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

int hex(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; }

std::string json_decoded(std::string_view s)
{
    check(s.size() >= 2 && s.front() == '"' && s.back() == '"');
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        check(c >= 0x20 && c != '"');
        if (c != '\\') {
            out += s[i];
            continue;
        }
        char e = s[++i];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u':
            check(s.substr(i + 1, 2) == "00" && hex(s[i + 3]) >= 0 && hex(s[i + 4]) >= 0);
            out += static_cast<char>(hex(s[i + 3]) * 16 + hex(s[i + 4]));
            i += 4;
            break;
        default: check(false);
        }
    }
    return out;
}

std::string html_decoded(std::string_view s)
{
    const std::pair<std::string_view, char> refs[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        check(s[i] != '<' && s[i] != '>' && s[i] != '"' && s[i] != '\'');
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        bool found = false;
        for (const auto& [ref, c] : refs)
            if (s.substr(i, ref.size()) == ref) {
                out += c;
                i += ref.size();
                found = true;
                break;
            }
        check(found);
    }
    return out;
}

std::string percent_decoded(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            check(i + 2 < s.size());
            check(hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0);
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            char c = s[i];
            check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_' || c == '~' || c == '/');
            out += c;
        }
    }
    return out;
}

void check_utf8(std::string_view s, bool controls_but_blank_space)
{
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        check(n != 0 && i + n <= s.size());
        for (std::size_t k = 1; k < n; ++k)
            check((static_cast<unsigned char>(s[i + k]) >> 6) == 2);
        if (n == 1 && (c < 0x20 || c == 0x7f))
            check(controls_but_blank_space && (c == '\t' || c == '\r' || c == '\n'));
        i += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return -1;
    static const char* const sets[] = {"cp437", "cp850", "cp1252", "latin1", "utf-8"};
    static std::unique_ptr<lumbra::board_text> converters[5];
    auto& conv = converters[data[0] % 5];
    if (!conv)
        conv = lumbra::board_text::open(sets[data[0] % 5]);
    check(conv != nullptr);
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string out;
    lumbra::append_json_string(out, text);
    check(json_decoded(out) == text);
    out.clear();
    lumbra::append_html_escaped(out, text);
    check(html_decoded(out) == text);
    out.clear();
    lumbra::append_percent_encoded(out, text);
    check(percent_decoded(out) == text);
    out.clear();
    lumbra::append_without_controls(out, text);
    for (char c : out)
        check(c != '\x1b' && (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\r' || c == '\n') &&
              c != '\x7f');

    std::string converted;
    conv->text(text, converted);
    check_utf8(converted, true);
    converted.clear();
    conv->name(text, converted);
    check_utf8(converted, false);
    return 0;
}
