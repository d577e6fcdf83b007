// What a decoder of the LZ family claims to hold while it decodes, from the
// properties an archive stores for it: a pure function of those bytes, so
// that a claim is held against a bound before any decoder allocates it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumbra {

// LZMA's five bytes (lc, lp and pb in one byte, the dictionary's size in
// four): its dictionary (its probability tables, at most 6 MiB, come with
// any LZMA). None when they are no LZMA's.
std::optional<std::uint64_t> lzma_memory(std::string_view props);

// LZMA2's one byte (the dictionary's size, 40 for 4 GiB less one): its
// dictionary. None past 40.
std::optional<std::uint64_t> lzma2_memory(unsigned char prop);

}  // namespace lumbra
