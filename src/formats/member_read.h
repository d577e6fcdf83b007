// The first bytes of an archive member that an archive's walk found: read
// through a zip_read, expanded by its method, and held to its check when
// the member came out whole. No I/O.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/zip_format.h"

namespace lumbra {

// Up to limit bytes of a member (compressed bytes at data_offset, size
// bytes expanded), reading at most most_read: expand(data, bytes) decodes,
// intact(bytes) checks a whole member. None when either fails.
template <class Expand, class Intact>
std::optional<std::string> member_bytes(const zip_read& read, std::uint64_t data_offset, std::uint64_t compressed,
                                        std::uint64_t size, std::size_t limit, std::size_t most_read, Expand expand,
                                        Intact intact)
{
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(compressed, most_read));
    std::optional<std::string> data = read_exactly(read, data_offset, count);
    if (!data)
        return std::nullopt;
    const bool whole = size <= limit;
    std::optional<std::string> bytes = expand(std::string_view(*data), static_cast<std::size_t>(whole ? size : limit));
    if (bytes && whole && !intact(std::string_view(*bytes)))
        return std::nullopt;
    return bytes;
}

}  // namespace lumbra
