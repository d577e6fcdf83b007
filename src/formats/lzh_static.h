// The static-Huffman LZ method of the LZH family: ARJ's methods 1 to 3 and
// LHA's -lh4- to -lh7-. Blocks each bring three prefix codes (for the code
// lengths, for literals and match lengths, for distances), then that many
// symbols. A pure function over the bytes given to it; no I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// What sets one method of the family apart: how many distance codes there
// are, the bits that count them, and how far back a match may reach.
struct lzh_static_method {
    int distance_codes;
    int distance_count_bits;
    std::size_t window;
};

constexpr lzh_static_method arj_huffman{17, 5, 26624};
constexpr lzh_static_method lha_lh4{14, 4, 4096};
constexpr lzh_static_method lha_lh5{14, 4, 8192};
constexpr lzh_static_method lha_lh6{16, 5, 32768};
constexpr lzh_static_method lha_lh7{17, 5, 65536};

// The first size bytes the data in expands to. None for an incomplete
// prefix code, a count past its table, an empty block, a match outside the
// window, or data that ends before size bytes.
std::optional<std::string> lzh_static_decode(std::string_view in, const lzh_static_method& method,
                                             std::size_t size);

}  // namespace lumbra
