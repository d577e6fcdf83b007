// The structure of an ARC archive (SEA's ARC, PKARC): members one after
// the other, each a header and its data, to an end mark. Pure byte-level
// functions; the bytes come through a zip_read the caller gives, which the
// host layer backs with the file and tests with a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/upload_limits.h"
#include "formats/zip_format.h"

namespace lumbra {

// Every header begins with this byte; a method byte of 0 ends the archive.
constexpr unsigned char arc_mark = 0x1A;
constexpr unsigned char arc_end = 0;
// The header of the first stored method lacks the original size.
constexpr std::size_t arc_header_size = 29;
constexpr std::size_t arc_old_header_size = 25;
constexpr std::size_t arc_name_size = 13;

// A member as its header gives it.
struct arc_member {
    std::string name;
    unsigned char method;
    // Where its data lies in the file, and how long it is.
    std::uint64_t data_at;
    std::uint32_t compressed_size;
    std::uint16_t crc;
    std::uint32_t size;
};

// The members of an archive of file_size bytes, in order, at most max of
// them: they end at the end mark, or before a header that is not whole,
// does not begin with the mark, or whose data does not lie in the file.
std::vector<arc_member> arc_members(const zip_read& read, std::uint64_t file_size,
                                    std::size_t max = members_looked_at);

// Of the first 1,000 members, the first named "file_id.diz" in any case,
// without "/" or "\" in its name. None when there is none.
std::optional<arc_member> arc_find_diz(const zip_read& read, std::uint64_t file_size);

// The first limit bytes of that member, expanded by its method; all of
// it, its CRC-16 checked, when it is no longer. None for a method that is
// not read, damage, or no such member.
std::optional<std::string> arc_diz(const zip_read& read, std::uint64_t file_size, std::size_t limit);

// The same of a member that the walk found.
std::optional<std::string> arc_member_data(const zip_read& read, const arc_member& member, std::size_t limit);

}  // namespace lumbra
