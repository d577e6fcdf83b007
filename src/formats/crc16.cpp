/*
 * Folds bytes into a running CRC, one table lookup each; the first call builds the table that
 * later calls share.
 */
#include "formats/crc16.h"

#include <array>

namespace lumbra {

std::uint16_t crc16(std::string_view bytes, std::uint16_t crc)
{
    constexpr std::uint16_t reflected_polynomial = 0xA001;
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned n = 0; n < 256; ++n) {
            unsigned c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? reflected_polynomial ^ (c >> 1) : c >> 1;
            t[n] = static_cast<std::uint16_t>(c);
        }
        return t;
    }();
    // Nothing is inverted at the end, so a result passed back as crc continues the sum.
    for (char ch : bytes)
        crc = static_cast<std::uint16_t>(table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8));
    return crc;
}

}  // namespace lumbra
