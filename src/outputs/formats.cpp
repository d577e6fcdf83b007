#include "outputs/formats.h"

#include "run/names.h"

namespace lumbra {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr char escape_byte = 0x1B;
constexpr unsigned char delete_byte = 127;

void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// The fields the local header and the central entry share, from "version
// needed" to the name's length.
void put_common(std::string& out, const zip_member& m)
{
    put16(out, zip_version_needed);
    put16(out, 0);  // no flags: sizes and CRC are in the header
    put16(out, zip_method_deflate);
    put16(out, m.dos_time);
    put16(out, m.dos_date);
    put32(out, m.crc);
    put32(out, static_cast<std::uint32_t>(m.compressed));
    put32(out, static_cast<std::uint32_t>(m.uncompressed));
    put16(out, static_cast<std::uint16_t>(m.name.size()));
    put16(out, 0);  // no extra field
}

bool is_control(unsigned char c) { return c < 0x20 || c == delete_byte; }

}  // namespace

namespace {

bool json_plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }
bool html_plain(char c) { return c != '&' && c != '<' && c != '>' && c != '"' && c != '\''; }
bool url_plain(char ch)
{
    unsigned char c = static_cast<unsigned char>(ch);
    return is_ascii_letter(ch) || is_ascii_digit(ch) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text)
{
    out += '"';
    append_json_escaped(out, text);
    out += '"';
}

void append_json_escaped(std::string& out, std::string_view text)
{
    // Runs of bytes that need no escape go out whole: most text is one run.
    while (!text.empty()) {
        std::size_t run = 0;
        while (run < text.size() && json_plain(static_cast<unsigned char>(text[run])))
            ++run;
        out.append(text.substr(0, run));
        text.remove_prefix(run);
        if (text.empty())
            break;
        unsigned char c = static_cast<unsigned char>(text[0]);
        text.remove_prefix(1);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out += hex_digits[c >> 4];
            out += hex_digits[c & 0xF];
        }
    }
}

void append_html_escaped(std::string& out, std::string_view text)
{
    while (!text.empty()) {
        std::size_t run = 0;
        while (run < text.size() && html_plain(text[run]))
            ++run;
        out.append(text.substr(0, run));
        text.remove_prefix(run);
        if (text.empty())
            break;
        char c = text[0];
        text.remove_prefix(1);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
}

void append_percent_encoded(std::string& out, std::string_view text)
{
    // Runs of plain bytes at once: this runs once per file of the board.
    while (!text.empty()) {
        std::size_t run = 0;
        while (run < text.size() && url_plain(text[run]))
            ++run;
        out.append(text.substr(0, run));
        text.remove_prefix(run);
        if (text.empty())
            break;
        unsigned char c = static_cast<unsigned char>(text[0]);
        text.remove_prefix(1);
        char encoded[3] = {'%', hex_digits[c >> 4], hex_digits[c & 0xF]};
        out.append(encoded, sizeof encoded);
    }
}

std::string linked_url(std::string_view base, std::string_view path)
{
    std::string url(base);
    append_percent_encoded(url, path);
    return url;
}

void append_without_controls(std::string& out, std::string_view text)
{
    std::size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == escape_byte && i + 1 < n && text[i + 1] == '[') {
            // Parameters, intermediates, one final byte; a sequence cut
            // short by the end of the text goes with it.
            std::size_t j = i + 2;
            while (j < n && static_cast<unsigned char>(text[j]) >= 0x30 && static_cast<unsigned char>(text[j]) <= 0x3F)
                ++j;
            while (j < n && static_cast<unsigned char>(text[j]) >= 0x20 && static_cast<unsigned char>(text[j]) <= 0x2F)
                ++j;
            if (j < n && static_cast<unsigned char>(text[j]) >= 0x40 && static_cast<unsigned char>(text[j]) <= 0x7E) {
                i = j + 1;
                continue;
            }
            if (j == n) {
                i = n;
                continue;
            }
            // Not a sequence after all: the ESC alone goes.
            ++i;
            continue;
        }
        if (!is_control(c) || c == '\t' || c == '\r' || c == '\n')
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
    unsigned char any = 0;
    for (char c : text)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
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

std::string zip_local_header(const zip_member& m)
{
    std::string out;
    put32(out, zip_local_signature);
    put_common(out, m);
    out += m.name;
    return out;
}

std::string zip_directory(const zip_member& m)
{
    std::string out;
    put32(out, zip_central_signature);
    put16(out, zip_made_by_dos);
    put_common(out, m);
    put16(out, 0);  // no comment
    put16(out, 0);  // disk 0
    put16(out, zip_internal_text);
    put32(out, zip_external_archive);
    put32(out, 0);  // the local header's offset
    out += m.name;
    std::uint32_t directory_size = static_cast<std::uint32_t>(out.size());
    std::uint64_t directory_at = zip_local_header_size + m.name.size() + m.compressed;
    put32(out, zip_end_signature);
    put16(out, 0);  // this disk
    put16(out, 0);  // the directory's disk
    put16(out, 1);  // entries on this disk
    put16(out, 1);  // entries in all
    put32(out, directory_size);
    put32(out, static_cast<std::uint32_t>(directory_at));
    put16(out, 0);  // no comment
    return out;
}

}  // namespace lumbra
