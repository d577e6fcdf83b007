// Names as the board compares and shows them: DOS names are the same in
// either case ("A"-"Z" = "a"-"z", every other byte as it is), and a name
// from the disk is shown without the bytes that would drive a terminal or
// break a line. Pure byte-level functions; no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumbra {

// "A"-"Z" become "a"-"z"; every other byte is returned as it is.
constexpr char fold_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An ASCII letter, "A"-"Z" or "a"-"z", and an ASCII digit, "0"-"9".
constexpr bool is_ascii_letter(char c) { return fold_letter(c) >= 'a' && fold_letter(c) <= 'z'; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A drive letter: an ASCII letter.
constexpr bool is_drive_letter(char c) { return is_ascii_letter(c); }
// A drive letter in upper case, as the names of the drive variables have it.
constexpr char drive_letter_upper(char c) { return static_cast<char>(fold_letter(c) - 'a' + 'A'); }

// Folds every letter of a zero-terminated text in place.
void fold_letters(char* text);

// Equal once folded, over the whole length of both.
bool equal_folded(std::string_view a, std::string_view b);
bool equal_folded(const char* a, const char* b);

// Search order: compared byte by byte once folded (as strcasecmp does, so
// "A_B" comes before "AB"), ties in byte order. <0, 0 or >0.
int compare_folded(const char* a, const char* b);

// A control byte: 0-31 and 127 (DEL).
constexpr bool is_control_byte(unsigned char b)
{
    constexpr unsigned char first_printable = 0x20, delete_byte = 0x7F;
    return b < first_printable || b == delete_byte;
}

// A name as the listing and the console show it, bytes 0-31 and 127 as "?"
// so an upload's name cannot break a line or reach the terminal as a
// control: name itself when it has none, else the copy made in masked.
std::string_view shown_name(std::string_view name, std::string& masked);

// How many bytes of text, from its start, an ANSI escape sequence takes
// (ESC "[", bytes 0x30-0x3F, bytes 0x20-0x2F, one byte 0x40-0x7E); one cut
// short by the end of the text takes the rest. 0 when none starts there.
std::size_t ansi_sequence_size(std::string_view text);

// The text with every ANSI escape sequence taken out.
std::string without_ansi_sequences(std::string_view text);

// A DOS path as the console and the headings show it: without its drive
// prefix, folded to lower case, "/" for each backslash.
std::string shown_dos_path(std::string_view path);

}  // namespace lumbra
