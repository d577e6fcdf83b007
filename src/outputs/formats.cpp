#include "outputs/formats.h"

#include <array>
#include <cstring>

#include "run/names.h"

namespace lumbra {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr unsigned char first_printable = 0x20, delete_byte = 0x7F;

bool json_plain(unsigned char c) { return c >= first_printable && c != '"' && c != '\\'; }
bool html_plain(unsigned char c) { return c != '&' && c != '<' && c != '>' && c != '"' && c != '\''; }
// The bytes a link keeps as they are, one lookup each: every path of the
// board goes through here.
constexpr std::array<bool, 256> url_plain_bytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        plain[static_cast<std::size_t>(c)] =
            is_ascii_letter(ch) || is_ascii_digit(ch) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    }
    return plain;
}();
bool url_plain(unsigned char c) { return url_plain_bytes[c]; }

// Eight bytes tested as one word: most text has nothing to escape, and a
// word with no byte to escape is copied as it is.
using word = std::uint64_t;
constexpr std::size_t word_size = sizeof(word);
constexpr word low_bits = 0x0101010101010101;
constexpr word high_bits = 0x8080808080808080;

word word_at(const char* p)
{
    word w;
    std::memcpy(&w, p, word_size);
    return w;
}

// Not zero when some byte of w is below n (n at most 128), or equal to c.
constexpr word any_below(word w, unsigned char n) { return (w - low_bits * n) & ~w & high_bits; }
constexpr word any_equal(word w, unsigned char c) { return any_below(w ^ (low_bits * c), 1); }

bool json_word_plain(word w) { return !(any_below(w, first_printable) | any_equal(w, '"') | any_equal(w, '\\')); }
bool html_word_plain(word w)
{
    return !(any_equal(w, '&') | any_equal(w, '<') | any_equal(w, '>') | any_equal(w, '"') | any_equal(w, '\''));
}
// A link keeps too many kinds of byte for a word's test: the table decides.
bool url_word_plain(word) { return false; }

// The length of the leading run of bytes that plain() lets through, a
// word at a time while word_plain() lets all of a word through.
template <class Plain, class WordPlain>
std::size_t plain_run(std::string_view text, Plain plain, WordPlain word_plain)
{
    std::size_t run = 0;
    while (run + word_size <= text.size() && word_plain(word_at(text.data() + run)))
        run += word_size;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run])))
        ++run;
    return run;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text)
{
    out += '"';
    append_json_escaped(out, text);
    out += '"';
}

// Copies text to out, runs of bytes that plain() lets through whole (most
// text is one run) and each other byte as escape() writes it.
template <class Plain, class WordPlain, class Escape>
void append_escaping(std::string& out, std::string_view text, Plain plain, WordPlain word_plain, Escape escape)
{
    while (!text.empty()) {
        std::size_t run = plain_run(text, plain, word_plain);
        out.append(text.substr(0, run));
        text.remove_prefix(run);
        if (text.empty())
            break;
        escape(out, static_cast<unsigned char>(text[0]));
        text.remove_prefix(1);
    }
}

void append_json_escaped(std::string& out, std::string_view text)
{
    append_escaping(out, text, json_plain, json_word_plain, [](std::string& to, unsigned char c) {
        switch (c) {
        case '"': to += "\\\""; break;
        case '\\': to += "\\\\"; break;
        case '\n': to += "\\n"; break;
        case '\r': to += "\\r"; break;
        case '\t': to += "\\t"; break;
        case '\b': to += "\\b"; break;
        case '\f': to += "\\f"; break;
        default:
            to += "\\u00";
            to += hex_digits[c >> 4];
            to += hex_digits[c & 0xF];
        }
    });
}

void append_html_escaped(std::string& out, std::string_view text)
{
    append_escaping(out, text, html_plain, html_word_plain, [](std::string& to, unsigned char c) {
        switch (c) {
        case '&': to += "&amp;"; break;
        case '<': to += "&lt;"; break;
        case '>': to += "&gt;"; break;
        case '"': to += "&quot;"; break;
        case '\'': to += "&#39;"; break;
        default: to += static_cast<char>(c);
        }
    });
}

void append_percent_encoded(std::string& out, std::string_view text)
{
    append_escaping(out, text, url_plain, url_word_plain, [](std::string& to, unsigned char c) {
        const char encoded[3] = {'%', hex_digits[c >> 4], hex_digits[c & 0xF]};
        to.append(encoded, sizeof encoded);
    });
}

std::string linked_url(std::string_view base, std::string_view path)
{
    std::string url(base);
    append_percent_encoded(url, path);
    return url;
}

std::size_t control_free_run(std::string_view text)
{
    return plain_run(
        text, [](unsigned char c) { return !is_control_byte(c); },
        [](word w) { return !(any_below(w, first_printable) | any_equal(w, delete_byte)); });
}

void append_without_controls(std::string& out, std::string_view text)
{
    std::size_t i = 0, n = text.size();
    while (i < n) {
        std::size_t run = control_free_run(text.substr(i));
        out.append(text.substr(i, run));
        i += run;
        if (i == n)
            break;
        // A sequence cut short by the end of the text goes with it; an ESC
        // that starts none goes as a control byte.
        if (std::size_t sequence = ansi_sequence_size(text.substr(i))) {
            i += sequence;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t' || c == '\r' || c == '\n')
            out += static_cast<char>(c);
        ++i;
    }
}

void append_repaired_utf8(std::string& out, std::string_view text)
{
    constexpr const char* replacement = "\xEF\xBF\xBD";
    std::size_t i = 0, n = text.size();
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < n) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of the sequence and the range of its second byte.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t good = 1;
        if (length != 0 && i + 1 < n && byte(i + 1) >= low && byte(i + 1) <= high) {
            good = 2;
            while (good < length && i + good < n && byte(i + good) >= 0x80 && byte(i + good) <= 0xBF)
                ++good;
        }
        if (length != 0 && good == length)
            out.append(text.substr(i, length));
        else
            out += replacement;
        i += good;
    }
}

bool is_ascii(std::string_view text)
{
    word any = 0;
    std::size_t i = 0;
    for (; i + word_size <= text.size(); i += word_size)
        any |= word_at(text.data() + i);
    for (; i < text.size(); ++i)
        any |= static_cast<unsigned char>(text[i]);
    return (any & high_bits) == 0;
}

std::string iso_time_text(const host::local_stamp& w)
{
    std::string text;
    append_iso_time(text, w);
    return text;
}

// Written digit by digit: this runs once per entry of the board.
void append_iso_time(std::string& out, const host::local_stamp& w)
{
    int offset = w.utc_offset_minutes;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char text[] = "0000-00-00T00:00:00+00:00";
    auto put = [&](std::size_t at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, w.year, 4);
    put(5, w.month, 2);
    put(8, w.day, 2);
    put(11, w.hour, 2);
    put(14, w.minute, 2);
    put(17, w.second, 2);
    text[19] = sign;
    put(20, offset / 60, 2);
    put(23, offset % 60, 2);
    out.append(text, sizeof text - 1);
}

std::string_view last_name_of(std::string_view dos_path)
{
    std::size_t cut = dos_path.find_last_of("\\/:");
    return cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1);
}

std::string zip_path_of(std::string_view dos_path)
{
    std::string_view name = last_name_of(dos_path);
    std::size_t name_at = dos_path.size() - name.size();
    std::size_t dot = name.rfind('.');
    // A name that only begins with a dot has no extension.
    std::size_t keep = dot == std::string_view::npos || dot == 0 ? dos_path.size() : name_at + dot;
    return std::string(dos_path.substr(0, keep)) + ".zip";
}

}  // namespace lumbra
