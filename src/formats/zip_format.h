// The structure of a ZIP archive as pure byte-level functions over the
// bytes given to them: the end-of-central-directory record (and its ZIP64
// form), the central directory's entries, a member's local header, and the
// CRC-32 of a member's bytes. No I/O here: bytes beyond those at hand come
// through a zip_read the caller gives, which the host layer backs with the
// file and tests with a text; every size read is checked against the bytes
// at hand and the size of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/crc32.h"
#include "formats/upload_limits.h"

namespace lumbra {

constexpr std::uint32_t zip_end_signature = 0x06054B50;
constexpr std::uint32_t zip_entry_signature = 0x02014B50;
constexpr std::uint32_t zip_local_signature = 0x04034B50;
constexpr std::size_t zip_end_size = 22;
constexpr std::size_t zip_entry_size = 46;
constexpr std::size_t zip_local_size = 30;
// The end record is followed by a comment of at most this many bytes.
constexpr std::size_t zip_longest_comment = 0xFFFF;
// Bit 0 of the general purpose flags: the member is encrypted.
constexpr std::uint16_t zip_encrypted = 0x0001;
// Bit 3: the member's sizes and CRC follow its data, in a data descriptor,
// and its local header holds zeros for them.
constexpr std::uint16_t zip_sizes_after_data = 0x0008;
// At most this much of the central directory is read.
constexpr std::size_t zip_directory_read = std::size_t{1} << 20;

// Up to count bytes of the archive from offset; fewer only where the file
// ends or cannot be read.
using zip_read = std::function<std::string(std::uint64_t offset, std::size_t count)>;
// Exactly count bytes from offset, or none.
std::optional<std::string> read_exactly(const zip_read& read, std::uint64_t offset, std::size_t count);

// Where a central directory lies in its file, and how many entries its
// end record counts.
struct zip_directory {
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t entries;
};

// The central directory named by the last end record in tail (the file's
// last bytes) that holds together, ZIP64 values read through read (without
// read such a record does not hold). None when no record holds together.
std::optional<zip_directory> zip_find_directory(std::string_view tail, std::uint64_t file_size,
                                                const zip_read& read = {});

struct zip_entry {
    std::string name;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t compressed_size;
    std::uint64_t size;
    std::uint64_t local_offset;
    std::string extra;
};

// The entries of a central directory, in its order, at most max of them;
// they end at the first one that is not whole.
std::vector<zip_entry> zip_entries(std::string_view directory, std::size_t max = members_looked_at);

// An archive's top-level FILE_ID.DIZ as its central directory gives it.
struct zip_found_diz {
    zip_entry entry;
    // Where the central directory begins: the member's bytes lie before it.
    std::uint64_t data_end;
    // The file's last bytes, from tail_at on, read to find the end record;
    // a small archive's member is often among them.
    std::string tail;
    std::uint64_t tail_at;
};

// The first top-level "file_id.diz" (any case, no "/" or "\") of the first
// 1,000 central directory entries, ZIP64 sizes applied, read once through
// read. None when absent, encrypted, or its data cannot lie before the directory.
std::optional<zip_found_diz> zip_find_diz(const zip_read& read, std::uint64_t file_size);

// From the first 30 bytes of a member's local header: how far past its
// start the member's data begins, past its name and extra field. None when
// they are no local header.
std::optional<std::uint64_t> zip_data_start(std::string_view local_header);

// A member's local header as its first 30 bytes give it; its sizes and CRC
// as written there (zeros when a data descriptor holds them).
struct zip_local {
    std::uint16_t flags;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t compressed_size;
    std::uint32_t size;
    std::uint16_t name_length;
    std::uint64_t data_start;  // past the header's name and extra field
};
// None when they are no local header.
std::optional<zip_local> zip_local_header(std::string_view local_header);

// A 32-bit field all ones: the value is in a ZIP64 record.
constexpr std::uint32_t zip64_value = 0xFFFFFFFF;

// A local header (30 bytes at least) rewritten with the sizes and CRC of
// its central directory entry and bit 3 cleared. None when it is no local
// header or a size does not fit its field.
std::optional<std::string> zip_local_with_sizes(std::string_view local_header, const zip_entry& entry);


}  // namespace lumbra
