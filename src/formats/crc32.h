// The CRC-32 of ZIP, ARJ, 7z and PNG (the reflected polynomial 0xEDB88320),
// eight bytes at a time. No I/O.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumbra {

// The CRC continued over more bytes: start with 0, hand on what it gives.
std::uint32_t crc32_more(std::uint32_t crc, std::string_view bytes);

// The CRC of the bytes alone.
inline std::uint32_t zip_crc32(std::string_view bytes) { return crc32_more(0, bytes); }

}  // namespace lumbra
