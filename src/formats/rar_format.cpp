/*
 * Answers whether a RAR archive is solid from its main header's flags. The marker selects the
 * version 4 or version 5 layout, and a header that is cut short or of another type gives true, so
 * false means the flag was read and is clear.
 */
#include "formats/rar_format.h"

#include <cstdint>

namespace lumbra {
namespace {

// The lengths are spelled out because the markers contain zero bytes, at which a plain literal
// would end.
constexpr std::string_view rar4_marker("Rar!\x1a\x07\x00", 7), rar5_marker("Rar!\x1a\x07\x01\x00", 8);
constexpr unsigned char rar4_main_type = 0x73;
constexpr unsigned rar4_solid = 0x0008;
constexpr std::uint64_t rar5_main_type = 1;
constexpr std::uint64_t rar5_has_extra = 0x0001, rar5_has_data = 0x0002;
constexpr std::uint64_t rar5_solid = 0x0004;
constexpr std::size_t rar5_crc_size = 4;

// A RAR 5 vint: seven bits a byte, lowest first, the top bit set on all
// but the last; false past the bytes or past ten bytes.
bool vint(std::string_view in, std::size_t& at, std::uint64_t& v)
{
    // For example, the bytes 0x85 0x01 give 5 + (1 << 7) = 133.
    v = 0;
    for (int shift = 0; shift < 70 && at < in.size(); shift += 7) {
        const auto b = static_cast<unsigned char>(in[at++]);
        v |= std::uint64_t{b & 0x7Fu} << shift;
        if (!(b & 0x80))
            return true;
    }
    return false;
}

}  // namespace

bool rar_solid(std::string_view first)
{
    if (first.substr(0, rar4_marker.size()) == rar4_marker) {
        const std::size_t main = rar4_marker.size();
        // Two CRC bytes follow the marker, so the type is at offset 9 and the flags at 10 and 11.
        if (first.size() < main + 5 || static_cast<unsigned char>(first[main + 2]) != rar4_main_type)
            return true;
        const unsigned flags = static_cast<unsigned char>(first[main + 3]) |
                               static_cast<unsigned>(static_cast<unsigned char>(first[main + 4])) << 8;
        return (flags & rar4_solid) != 0;
    }
    if (first.substr(0, rar5_marker.size()) == rar5_marker) {
        std::size_t at = rar5_marker.size() + rar5_crc_size;
        std::uint64_t size, type, flags, skipped, archive_flags;
        if (!vint(first, at, size) || !vint(first, at, type) || type != rar5_main_type || !vint(first, at, flags))
            return true;
        // These sizes are present only when flagged, and must be stepped over for at to reach the
        // archive flags.
        if ((flags & rar5_has_extra) && !vint(first, at, skipped))
            return true;
        if ((flags & rar5_has_data) && !vint(first, at, skipped))
            return true;
        return !vint(first, at, archive_flags) || (archive_flags & rar5_solid) != 0;
    }
    return true;
}

}  // namespace lumbra
