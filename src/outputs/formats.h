// The byte-level forms of the outputs: JSON strings, HTML text, percent-
// encoded URLs, text without terminal controls, ISO times, and the ZIP
// records. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/host.h"

namespace lumbra {

// A JSON string with its quotes: '"', "\" and bytes 0-31 escaped (\n, \r,
// \t, \b, \f or \u00XX), every other byte as it is.
void append_json_string(std::string& out, std::string_view text);
// The same without the quotes: a piece of a string written in pieces.
void append_json_escaped(std::string& out, std::string_view text);

// Text for an HTML element or attribute: &, <, >, " and ' as references.
void append_html_escaped(std::string& out, std::string_view text);

// Every byte but A-Z a-z 0-9 - . _ ~ / as %XX (capitals).
void append_percent_encoded(std::string& out, std::string_view text);
// A file's link: the base as written, then its path percent-encoded.
std::string linked_url(std::string_view base, std::string_view path);

// The operator's text (descriptions, banners, adverts, headings) without
// what would drive a terminal: each ANSI escape sequence (ESC "[", bytes
// 0x30-0x3F, bytes 0x20-0x2F, one byte 0x40-0x7E) and every other byte
// 0-31 and 127 but tab, CR and LF are left out.
void append_without_controls(std::string& out, std::string_view text);

// UTF-8 as it is, each ill-formed sequence (a stray byte, a sequence cut
// short, an overlong form, a surrogate, past U+10FFFF) replaced by U+FFFD,
// one for each maximal part of a sequence, as Unicode recommends.
void append_repaired_utf8(std::string& out, std::string_view text);

// True when every byte is below 128.
bool is_ascii(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS+HH:MM".
std::string iso_time_text(const host::local_stamp& when);
// The same, appended (no string made for it).
void append_iso_time(std::string& out, const host::local_stamp& when);

// The last name of a DOS path (after its last backslash, slash or drive colon).
std::string_view last_name_of(std::string_view dos_path);
// The path of the listing's ZIP: the last extension of its last name
// replaced by "zip", or ".zip" added to a name without one.
std::string zip_path_of(std::string_view dos_path);

// ---- ZIP -------------------------------------------------------------------

// One stored member, as its records describe it.
struct zip_member {
    std::string_view name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, uncompressed = 0;
    std::uint16_t dos_date = 0, dos_time = 0;
};

constexpr std::uint32_t zip_local_signature = 0x04034b50;
constexpr std::uint32_t zip_central_signature = 0x02014b50;
constexpr std::uint32_t zip_end_signature = 0x06054b50;
// What the DOS unzip programs can extract: version 2.0, deflate.
constexpr std::uint16_t zip_version_needed = 20;
constexpr std::uint16_t zip_made_by_dos = 20;  // MS-DOS (0), version 2.0
constexpr std::uint16_t zip_method_deflate = 8;
constexpr std::uint16_t zip_internal_text = 1;
constexpr std::uint32_t zip_external_archive = 0x20;  // the DOS archive bit
constexpr std::size_t zip_local_header_size = 30;
// Past this a member would need Zip64 records.
constexpr std::uint64_t zip_most_size = 0xFFFFFFFFu;

// The local header, sizes and CRC included (no data descriptor follows).
std::string zip_local_header(const zip_member& member);
// The central directory of one member at offset 0, and the end record.
std::string zip_directory(const zip_member& member);

}  // namespace lumbra
