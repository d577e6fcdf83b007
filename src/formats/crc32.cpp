#include "formats/crc32.h"

#include <array>
#include <cstring>

namespace lumbra {
namespace {

constexpr std::uint32_t polynomial = 0xEDB88320;
constexpr int slices = 8;

// Table k gives the CRC of a byte followed by k zero bytes, so that eight
// bytes are folded in with eight lookups and no loop over their bits.
using crc_tables = std::array<std::array<std::uint32_t, 256>, slices>;

constexpr crc_tables make_tables()
{
    crc_tables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? polynomial ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < slices; ++k)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr crc_tables tables = make_tables();

std::uint32_t byte_at(const unsigned char* p, int i) { return p[i]; }

}  // namespace

std::uint32_t crc32_more(std::uint32_t crc, std::string_view bytes)
{
    crc = ~crc;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left >= slices) {
        // Little-endian order of the bytes, whatever the host's.
        std::uint32_t low = crc ^ (byte_at(p, 0) | byte_at(p, 1) << 8 | byte_at(p, 2) << 16 | byte_at(p, 3) << 24);
        std::uint32_t high = byte_at(p, 4) | byte_at(p, 5) << 8 | byte_at(p, 6) << 16 | byte_at(p, 7) << 24;
        crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
              tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
        p += slices;
        left -= slices;
    }
    while (left-- > 0)
        crc = tables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace lumbra
