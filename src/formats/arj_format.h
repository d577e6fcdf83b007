// The structure of an ARJ archive as pure byte-level functions: a main
// header, then members, each a header and its data, ended by an empty
// header; every header carries the CRC-32 of its bytes. Bytes come through
// a zip_read the caller gives (the host backs it with the file, tests with
// a text); every size a header declares is held against the file's size.
// No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/upload_limits.h"
#include "formats/zip_format.h"

namespace lumbra {

// The methods: stored, three levels of the LZH static-Huffman method, and
// ARJ's own fast method.
constexpr int arj_stored = 0, arj_last_huffman = 3, arj_fast = 4;

// Member flags: encrypted (garbled); going on in the next volume (in the
// main header: one of several volumes); begun in the last volume.
constexpr unsigned arj_garbled = 0x01, arj_volume = 0x04, arj_continued = 0x08;
// Member file types that are files: binary and 7-bit text.
constexpr unsigned arj_binary = 0, arj_text = 1;

struct arj_member {
    std::string path;  // as stored, folders and all
    int method;
    unsigned flags;
    unsigned file_type;
    std::uint64_t data_offset;
    std::uint64_t compressed_size;
    std::uint64_t size;
    std::uint32_t crc;
};

// Where the first member's header begins: past the main header, looked
// for in the first 64 KiB (after the stub of a self-extracting archive).
// None when there is none or the archive is one of several volumes.
std::optional<std::uint64_t> arj_first_member(const zip_read& read, std::uint64_t file_size);

// The member whose header begins at offset, and where the next header
// begins. None at the archive's end or when the header is damaged.
struct arj_walk {
    arj_member member;
    std::uint64_t next;
};
std::optional<arj_walk> arj_member_at(const zip_read& read, std::uint64_t offset, std::uint64_t file_size);

// The first top-level file "file_id.diz" (any case) of the first 1,000
// members. None when it is garbled, split or in a multi-volume archive, or
// when a header before it is damaged (its CRC, a size past header or file).
std::optional<arj_member> arj_find_diz(const zip_read& read, std::uint64_t file_size);

// The first size bytes of data as method has them; none for another
// method or damaged data.
std::optional<std::string> arj_expand(int method, std::string_view data, std::size_t size);

// ARJ's method 4: LZSS in a 16 KiB window, lengths and distances in codes
// of unary width prefixes. The first size bytes of in; none when the data
// ends before or a match reaches before the first byte.
std::optional<std::string> arj_fast_decode(std::string_view in, std::size_t size);

// The first limit bytes of the archive's FILE_ID.DIZ; all of it, its CRC
// checked, when it is no longer. None when arj_find_diz finds none, or
// damage.
std::optional<std::string> arj_diz(const zip_read& read, std::uint64_t file_size, std::size_t limit);

}  // namespace lumbra
