// Shrunk ZIP members (method 1 of PKZIP 1.x): LZW whose codes grow from 9
// to 13 bits only when the compressor says so, and whose table is partly
// cleared (its leaves freed) when the compressor says so. A pure function
// over the bytes given to it; no I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// The first size bytes the shrunk data in expands to, in a fixed table of
// 8,192 codes. None for a code not in the table, an unknown control code,
// codes past 13 bits, or data that ends before size bytes.
std::optional<std::string> unshrink(std::string_view in, std::size_t size);

}  // namespace lumbra
