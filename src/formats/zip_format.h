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

// The central directory of a file of file_size bytes from its last bytes
// (tail ends where the file ends): that of the last end record in tail
// that holds together (its comment fits before the end, its directory lies
// in the file before it, one disk); an earlier one is looked for when the
// last does not, as it may be bytes of a comment. A record whose values
// stand in a ZIP64 record takes them from there, through read; without
// read it does not hold together. None when there is none.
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

// Of the first 1,000 entries of the archive's central directory (no more
// than its end record counts), the first named "file_id.diz" (in any case)
// at the top level, without "/" or "\" in its name, its sizes and place
// taken from its ZIP64 extra field where they stand there. The end record
// and the directory are read once, through read. None when there is none,
// when it is encrypted, or when its data cannot lie in the file before the
// directory.
std::optional<zip_found_diz> zip_find_diz(const zip_read& read, std::uint64_t file_size);

// From the first 30 bytes of a member's local header: how far past its
// start the member's data begins, past its name and extra field. None when
// they are no local header.
std::optional<std::uint64_t> zip_data_start(std::string_view local_header);

// A member's local header (its first 30 bytes at least) made to hold the
// sizes and CRC its central directory entry gives, bit 3 cleared: as if
// they had been known when it was written. None when it is no local
// header or a size does not fit its field.
std::optional<std::string> zip_local_with_sizes(std::string_view local_header, const zip_entry& entry);


}  // namespace lumbra
