// What a RAR archive's main header says of the archive as a whole, from its
// first bytes: a pure function, no I/O.
#pragma once

#include <cstddef>
#include <string_view>

namespace lumbra {

// The first bytes to hand to rar_solid: the marker and the main header's
// fields it reads, in either version of the format.
constexpr std::size_t rar_start_size = 32;

// Whether the archive is solid (a member's data is decoded with the members
// before it), for version 4 and 5 archives alike; true as well when the
// bytes are not the start of a RAR archive (one with a program before it).
bool rar_solid(std::string_view first);

}  // namespace lumbra
