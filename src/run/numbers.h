// Decimal numbers of option words and access lines.
#pragma once

#include <cstdint>
#include <string>

namespace lumbra {

// Reads a decimal number at p (C white space skipped, an optional sign),
// saturating at -32768 and 32767, and moves p past it. False, with p and
// value untouched, when no digit follows.
bool read_number16(const char*& p, std::int16_t& value);

// The number in decimal with "," between groups of three digits: 1,234,567.
std::string grouped_number(std::uint64_t n);

// The grouped number and a noun, in the singular for exactly 1:
// "1 file", "1,000 files".
std::string counted(std::uint64_t n, const char* one, const char* many);

}  // namespace lumbra
