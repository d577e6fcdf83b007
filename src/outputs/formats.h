// The byte-level forms of the outputs: JSON strings, HTML text, percent-
// encoded URLs, text without terminal controls, ISO times, and the ZIP
// path (its records are in formats/zip_write.h). Pure functions, no I/O.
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
// The length of the text's leading run without a byte 0-31 or 127: all of
// it for most text, which then needs nothing left out.
std::size_t control_free_run(std::string_view text);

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

}  // namespace lumbra
