// The CRC-16 of the DOS archivers (ARC, LHarc): polynomial 0x8005 taken
// lowest bit first (0xA001), starting from 0. A pure function.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumbra {

// The CRC-16 of bytes, continued from crc (0 to start).
std::uint16_t crc16(std::string_view bytes, std::uint16_t crc = 0);

}  // namespace lumbra
