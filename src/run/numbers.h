// Decimal numbers of option words and access lines.
#pragma once

#include <cstdint>
#include <string>

namespace lumbra {

// Reads a decimal number at p: white space (blank, tab, line feed, vertical
// tab, form feed, carriage return) skipped, an optional sign, the digits.
// Values beyond 16 bits saturate at -32768 or 32767. On success sets value,
// moves p past the digits and returns true; without digits returns false
// and leaves both alone.
bool read_number16(const char*& p, std::int16_t& value);

// The number in decimal with "," between groups of three digits: 1,234,567.
std::string grouped_number(std::uint64_t n);

// The grouped number and a noun, in the singular for exactly 1:
// "1 file", "1,000 files".
std::string counted(std::uint64_t n, const char* one, const char* many);

}  // namespace lumbra
