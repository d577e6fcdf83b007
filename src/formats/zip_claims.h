// What the decoder of a ZIP member's method claims to hold while it decodes,
// from the first bytes of the member's data, so that a claim is held against
// a bound before any decoder allocates it. Pure: the bytes come through read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/zip_format.h"

namespace lumbra {

constexpr std::uint16_t zip_lzma = 14, zip_zstandard = 93, zip_xz = 95, zip_ppmd = 98;

// How many of the data's first bytes zip_method_memory looks at.
constexpr std::size_t zip_method_header_size = 64;

// The memory a member of that method claims from its first bytes (LZMA or
// XZ dictionary, Zstandard window, PPMd model; 0 for fixed-size coders).
// None when the data does not begin as its method has it.
std::optional<std::uint64_t> zip_method_memory(std::uint16_t method, std::string_view data);

// The same for the FILE_ID.DIZ that zip_find_diz found, its data read
// through read. None as well when its local header is damaged.
std::optional<std::uint64_t> zip_member_memory(const zip_read& read, const zip_found_diz& found);

}  // namespace lumbra
