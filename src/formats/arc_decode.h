// The methods of SEA's ARC and PKARC members: packed (runs of a byte),
// squeezed (Huffman after packing), crunched (12-bit LZW, hashed or
// dynamic, most after packing) and squashed (13-bit LZW). Pure functions
// over the bytes given to them; no I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// ARC's member methods, as a member's header numbers them.
enum class arc_method {
    stored_old = 1,
    stored = 2,
    packed = 3,
    squeezed = 4,
    crunched_old = 5,
    crunched_old_packed = 6,
    crunched_fast_hash = 7,
    crunched = 8,
    squashed = 9,
};

// The method a header's byte names, when it is one of these.
std::optional<arc_method> arc_method_of(unsigned char byte);

// The first size bytes that a member's data in expands to by its method.
// None when the data is damaged (a code not in the table, a tree that
// over-fills or points outside itself) or ends before size bytes. Work and
// memory are bounded by size and in.size(), whatever the data says.
std::optional<std::string> arc_expand(arc_method method, std::string_view in, std::size_t size);

// The compressed bytes that are ever read for limit bytes of a member:
// none of these methods takes more than 64 bytes for a byte it gives
// (a Huffman code of 256 bits for each of two packed bytes), past its
// tables.
constexpr std::size_t arc_data_read(std::size_t limit) { return (std::size_t{64} << 10) + 64 * limit; }

}  // namespace lumbra
