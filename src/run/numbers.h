// Decimal numbers of option words and access lines.
#pragma once

#include <cstdint>

namespace lumbra {

// Reads a decimal number at p: white space (blank, tab, line feed, vertical
// tab, form feed, carriage return) skipped, an optional sign, the digits.
// Values beyond 16 bits saturate at -32768 or 32767. On success sets value,
// moves p past the digits and returns true; without digits returns false
// and leaves both alone.
bool read_number16(const char*& p, std::int16_t& value);

}  // namespace lumbra
