// Names as the board compares and shows them: DOS names are the same in
// either case ("A"-"Z" = "a"-"z", every other byte as it is), and a name
// from the disk is shown without the bytes that would drive a terminal or
// break a line. Pure byte-level functions; no I/O.
#pragma once

#include <string>
#include <string_view>

namespace lumbra {

// "A"-"Z" become "a"-"z"; every other byte is returned as it is.
constexpr char fold_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds every letter of a zero-terminated text in place.
void fold_letters(char* text);
// The text with every letter folded.
std::string folded(std::string_view text);

// Equal once folded, over the whole length of both.
bool equal_folded(std::string_view a, std::string_view b);

// Search order: compared byte by byte once folded (as strcasecmp does, so
// "A_B" comes before "AB"), ties in byte order. <0, 0 or >0.
int compare_folded(const char* a, const char* b);

// Bytes 0-31 and 127 of a file or folder name shown as "?", so an uploaded
// name cannot break an entry line or send a terminal an escape sequence.
bool has_control_bytes(std::string_view name);
std::string shown_name(std::string_view name);

}  // namespace lumbra
