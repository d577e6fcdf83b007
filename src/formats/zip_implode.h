// Imploded ZIP members (method 6 of PKZIP 1.x): a sliding window of 4 or 8
// KiB whose literals, lengths and distances are coded with Shannon-Fano
// trees stored before the data. A pure function over the bytes given to
// it; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// The member's general purpose flags that shape imploded data: an 8 KiB
// window (else 4 KiB), and a tree for the literals (else they are stored
// as bytes and matches are at least 2 bytes, not 3).
constexpr std::uint16_t implode_8k_window = 0x0002;
constexpr std::uint16_t implode_literal_tree = 0x0004;

// The first size bytes the imploded data in expands to, given the member's
// flags; a match before the first byte reads zeros. None when a tree is no
// prefix code of its 256 or 64 values or the data ends before size bytes.
std::optional<std::string> explode(std::string_view in, std::uint16_t flags, std::size_t size);

}  // namespace lumbra
