// The FILE_ID.DIZ of a ZIP archive when it is stored with a method of
// PKZIP 1.x (shrunk, reduced or imploded), from the archive's bytes as a
// caller hands them over. Pure: the bytes come through read, which the
// host layer backs with the file and tests with a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formats/zip_format.h"

namespace lumbra {

// The methods of PKZIP 1.x.
constexpr std::uint16_t zip_shrunk = 1;
constexpr std::uint16_t zip_first_reduced = 2;
constexpr std::uint16_t zip_last_reduced = 5;
constexpr std::uint16_t zip_imploded = 6;

// The compressed bytes read for limit bytes of a member: no method of
// PKZIP 1.x takes more than 5 bytes for a byte it gives, nor deflate 2 but
// in blocks of its own, and their tables fill less than 9 KiB.
constexpr std::size_t zip_data_read(std::size_t limit) { return (std::size_t{64} << 10) + 8 * limit; }

// The first limit bytes of a top-level FILE_ID.DIZ stored with a PKZIP 1.x
// method (a whole member has its CRC checked). None for another method, an
// encrypted or missing member, or declared sizes the file cannot hold.
std::optional<std::string> zip_legacy_diz(const zip_read& read, std::uint64_t file_size, std::size_t limit);

// The same of a FILE_ID.DIZ that zip_find_diz found.
constexpr bool zip_legacy_method(std::uint16_t method) { return method >= zip_shrunk && method <= zip_imploded; }
std::optional<std::string> zip_legacy_member(const zip_read& read, const zip_found_diz& found, std::size_t limit);

// The methods read here besides those of PKZIP 1.x.
constexpr std::uint16_t zip_stored = 0;
constexpr std::uint16_t zip_deflated = 8;
constexpr bool zip_plain_method(std::uint16_t method) { return method == zip_stored || method == zip_deflated; }

// Raw deflate in data expanded to at most size bytes: ended when its stream
// ends with data and within them; none when it is damaged or followed by
// more bytes.
struct zip_inflated {
    std::string bytes;
    bool ended;
};
using zip_inflate = std::function<std::optional<zip_inflated>(std::string_view data, std::size_t size)>;

// A stored or deflated member read from its local header. Not taken when
// that header differs from the directory in method or in where the sizes
// are, or holds ZIP64 sizes: another reader takes the member then.
struct zip_plain_read {
    bool taken;
    std::optional<std::string> bytes;
};

// A deflated member whose bytes are in memory already is expanded this far
// at most, and checked when its stream ends within.
constexpr std::size_t zip_checked_size = std::size_t{256} << 10;

// The first limit bytes of a stored or deflated FILE_ID.DIZ that
// zip_find_diz found (the file's bytes from held_at on in memory already);
// sizes and CRC from the directory when a data descriptor holds them. A
// whole member has its size and CRC checked, and its data must end there.
zip_plain_read zip_plain_member(const zip_read& read, const zip_found_diz& found, std::uint64_t held_at,
                                std::size_t limit, const zip_inflate& inflate);

}  // namespace lumbra
