// The structure of an LHA (LHarc) archive as pure byte-level functions: a
// run of members, each a header of level 0 to 3 and its data, ended by a
// zero byte. Bytes come through a zip_read the caller gives (the host
// backs it with the file, tests with a text); every size a header declares
// is held against the file's size. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/upload_limits.h"
#include "formats/zip_format.h"

namespace lumbra {

// A member as its header gives it.
struct lha_member {
    std::string method;  // the five bytes, "-lh5-"
    std::string path;    // its folder (if any), "/", its name
    std::uint64_t data_offset;
    std::uint64_t compressed_size;
    std::uint64_t size;
    std::uint16_t crc;
};

// The member whose header begins at offset, and where the next one's
// begins. None at the archive's end (a zero byte, or the file's end) or
// when the header is damaged.
struct lha_walk {
    lha_member member;
    std::uint64_t next;
};
std::optional<lha_walk> lha_member_at(const zip_read& read, std::uint64_t offset, std::uint64_t file_size);

// The first top-level "file_id.diz" (any case) of the first 1,000 members.
// None when there is none or a header before it is damaged (checksum, CRC,
// a size past header or file, a level past 3).
std::optional<lha_member> lha_find_diz(const zip_read& read, std::uint64_t file_size);

// The first size bytes of a member's data as its method has them: -lh0-
// and -lz4- (stored), -lh1-, -lh4- to -lh7-, -lzs-, -lz5-. None for another
// method or damaged data.
std::optional<std::string> lha_expand(std::string_view method, std::string_view data, std::size_t size);

// The first limit bytes of the archive's FILE_ID.DIZ; all of it, its CRC
// checked, when it is no longer. None when lha_find_diz finds none, or
// for a method that lha_expand does not read, or damage.
std::optional<std::string> lha_diz(const zip_read& read, std::uint64_t file_size, std::size_t limit);

// The CRC-16 of a member's bytes and of a level-2 header.
std::uint16_t lha_crc16(std::string_view bytes);

}  // namespace lumbra
