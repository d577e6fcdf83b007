// The records of a ZIP of one deflated member, as the listing's ZIP is
// written: readable by the DOS unzip programs (version 2.0, sizes and CRC
// in the local header, no Zip64 record, no extra field). No I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/zip_format.h"

namespace lumbra {

// One deflated member, as its records describe it.
struct zip_member {
    std::string_view name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, uncompressed = 0;
    std::uint16_t dos_date = 0, dos_time = 0;
};

// What the DOS unzip programs can extract: version 2.0, deflate.
constexpr std::uint16_t zip_version_needed = 20;
constexpr std::uint16_t zip_made_by_dos = 20;  // MS-DOS (0), version 2.0
constexpr std::uint16_t zip_method_deflate = 8;
constexpr std::uint16_t zip_internal_text = 1;
constexpr std::uint32_t zip_external_archive = 0x20;  // the DOS archive bit
// Past this a member would need Zip64 records.
constexpr std::uint64_t zip_most_size = 0xFFFFFFFFu;

// The local header, sizes and CRC included (no data descriptor follows).
std::string zip_local_header(const zip_member& member);
// The central directory of one member at offset 0, and the end record.
std::string zip_directory_of(const zip_member& member);

}  // namespace lumbra
