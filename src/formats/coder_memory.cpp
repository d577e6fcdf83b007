/*
 * Two independent functions turn stored property bytes into a dictionary size in bytes.
 */
#include "formats/coder_memory.h"

namespace lumbra {
namespace {

constexpr std::size_t lzma_props_size = 5;
// lc, lp and pb packed as (pb * 5 + lp) * 9 + lc.
constexpr unsigned lzma_most_props = 9 * 5 * 5;
constexpr unsigned char lzma2_largest = 40;

}  // namespace

std::optional<std::uint64_t> lzma_memory(std::string_view props)
{
    if (props.size() != lzma_props_size || static_cast<unsigned char>(props[0]) >= lzma_most_props)
        return std::nullopt;
    std::uint64_t dictionary = 0;
    // Lowest byte first, so the loop starts at the highest: bytes 00 00 01 00 give 65,536.
    for (int i = 4; i >= 1; --i)
        dictionary = dictionary << 8 | static_cast<unsigned char>(props[static_cast<std::size_t>(i)]);
    return dictionary;
}

std::optional<std::uint64_t> lzma2_memory(unsigned char prop)
{
    if (prop > lzma2_largest)
        return std::nullopt;
    if (prop == lzma2_largest)
        return std::uint64_t{0xFFFFFFFF};
    // Even values give a power of two, odd ones half as much again: 0 is 4 KiB, 1 is 6 KiB, 39 is
    // 3 GiB.
    return std::uint64_t{2u | (prop & 1u)} << (prop / 2 + 11);
}

}  // namespace lumbra
