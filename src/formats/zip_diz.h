// The FILE_ID.DIZ of a ZIP archive when it is stored with a method of
// PKZIP 1.x (shrunk, reduced or imploded), from the archive's bytes as a
// caller hands them over. Pure: the bytes come through read, which the
// host layer backs with the file and tests with a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "formats/zip_format.h"

namespace lumbra {

// The methods of PKZIP 1.x.
constexpr std::uint16_t zip_shrunk = 1;
constexpr std::uint16_t zip_first_reduced = 2;
constexpr std::uint16_t zip_last_reduced = 5;
constexpr std::uint16_t zip_imploded = 6;

// The compressed bytes read for limit bytes of a member: no method of
// PKZIP 1.x takes more than 5 bytes for a byte it gives, and its tables
// fill less than 9 KiB, so what lies past this is never reached.
constexpr std::size_t zip_data_read(std::size_t limit) { return (std::size_t{64} << 10) + 8 * limit; }

// The first limit bytes of a top-level FILE_ID.DIZ stored with a PKZIP 1.x
// method (a whole member has its CRC checked). None for another method, an
// encrypted or missing member, or declared sizes the file cannot hold.
std::optional<std::string> zip_legacy_diz(const zip_read& read, std::uint64_t file_size, std::size_t limit);

// The same of a FILE_ID.DIZ that zip_find_diz found.
constexpr bool zip_legacy_method(std::uint16_t method) { return method >= zip_shrunk && method <= zip_imploded; }
std::optional<std::string> zip_legacy_member(const zip_read& read, const zip_found_diz& found, std::size_t limit);

}  // namespace lumbra
