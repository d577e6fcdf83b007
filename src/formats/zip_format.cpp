#include "formats/zip_format.h"

#include <algorithm>
#include <array>

#include "run/names.h"

namespace lumbra {
namespace {

std::uint32_t le16(std::string_view b, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
std::uint64_t le64(std::string_view b, std::size_t at)
{
    return le32(b, at) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}


// Offsets of the fields of the end record, a central directory entry and
// a local header.
namespace end_at {
constexpr std::size_t this_disk = 4, directory_disk = 6, entries_here = 8, entries = 10, size = 12,
                      offset = 16, comment_length = 20;
}
namespace entry_at {
constexpr std::size_t flags = 8, method = 10, crc = 16, compressed_size = 20, size = 24, name_length = 28,
                      extra_length = 30, comment_length = 32, local_offset = 42;
}
namespace local_at {
constexpr std::size_t flags = 6, method = 8, crc = 14, compressed_size = 18, size = 22, name_length = 26, extra_length = 28;
}

// A 16-bit count all ones: the value is in a ZIP64 record.
constexpr std::uint32_t zip64_entries = 0xFFFF;

// The ZIP64 end record, and the locator that stands just before the end
// record and says where it is.
constexpr std::uint32_t zip64_locator_signature = 0x07064B50;
constexpr std::uint32_t zip64_end_signature = 0x06064B50;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_size = 56;
namespace zip64_at {
constexpr std::size_t record = 8, entries = 32, size = 40, offset = 48;
}
// The ID of a ZIP64 extra field, and the size of its fields' head.
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::size_t extra_head_size = 4;

// The directory that the ZIP64 record names for the end record at end_at;
// none when there is no such record before it.
std::optional<zip_directory> zip64_directory(const zip_read& read, std::uint64_t end_at)
{
    if (!read || end_at < zip64_locator_size)
        return std::nullopt;
    const std::uint64_t locator_at = end_at - zip64_locator_size;
    auto locator = read_exactly(read, locator_at, zip64_locator_size);
    if (!locator || le32(*locator, 0) != zip64_locator_signature)
        return std::nullopt;
    const std::uint64_t record_at = le64(*locator, zip64_at::record);
    if (record_at > locator_at || locator_at - record_at < zip64_end_size)
        return std::nullopt;
    auto record = read_exactly(read, record_at, zip64_end_size);
    if (!record || le32(*record, 0) != zip64_end_signature)
        return std::nullopt;
    zip_directory d{le64(*record, zip64_at::offset), le64(*record, zip64_at::size), le64(*record, zip64_at::entries)};
    // The directory lies in front of the ZIP64 record.
    if (d.offset > record_at || d.size > record_at - d.offset)
        return std::nullopt;
    return d;
}

// Sizes and place too large for their fields stand in the ZIP64 extra
// field, in this order, each only when its field is full. False when the
// extra field is not whole or lacks a value it should hold.
bool widen(zip_entry& e)
{
    std::string_view extra(e.extra);
    std::uint64_t* wide[] = {&e.size, &e.compressed_size, &e.local_offset};
    for (std::size_t x = 0; x + extra_head_size <= extra.size();) {
        const std::size_t id = le16(extra, x), length = le16(extra, x + 2);
        const std::size_t data = x + extra_head_size;
        if (length > extra.size() - data)
            return false;
        if (id == zip64_extra_id) {
            std::size_t f = data;
            for (std::uint64_t* field : wide) {
                if (*field != zip64_value)
                    continue;
                if (f + 8 > data + length)
                    return false;
                *field = le64(extra, f);
                f += 8;
            }
        }
        x = data + length;
    }
    return true;
}

// Each whole entry of a central directory, in its order, at most max of
// them, handed to take until it says to stop.
template <typename Take>
void each_entry(std::string_view directory, std::size_t max, Take take)
{
    std::size_t at = 0;
    for (std::size_t n = 0;
         n < max && directory.size() - at >= zip_entry_size && le32(directory, at) == zip_entry_signature; ++n) {
        std::size_t name_length = le16(directory, at + entry_at::name_length);
        std::size_t whole = zip_entry_size + name_length + le16(directory, at + entry_at::extra_length) +
                            le16(directory, at + entry_at::comment_length);
        if (directory.size() - at < whole)
            break;
        if (!take(directory.substr(at, whole), directory.substr(at + zip_entry_size, name_length)))
            return;
        at += whole;
    }
}

// The entry whose whole record is record, name its name.
zip_entry entry_of(std::string_view record, std::string_view name)
{
    return {std::string(name),
            static_cast<std::uint16_t>(le16(record, entry_at::flags)),
            static_cast<std::uint16_t>(le16(record, entry_at::method)),
            le32(record, entry_at::crc),
            le32(record, entry_at::compressed_size),
            le32(record, entry_at::size),
            le32(record, entry_at::local_offset),
            std::string(record.substr(zip_entry_size + name.size(), le16(record, entry_at::extra_length)))};
}

}  // namespace

std::optional<std::string> read_exactly(const zip_read& read, std::uint64_t offset, std::size_t count)
{
    std::string bytes = read(offset, count);
    if (bytes.size() != count)
        return std::nullopt;
    return bytes;
}

std::optional<zip_directory> zip_find_directory(std::string_view tail, std::uint64_t file_size, const zip_read& read)
{
    if (tail.size() < zip_end_size || tail.size() > file_size)
        return std::nullopt;
    const std::uint64_t tail_start = file_size - tail.size();
    for (std::size_t at = tail.size() - zip_end_size + 1; at-- > 0;) {
        if (le32(tail, at) != zip_end_signature ||
            at + zip_end_size + le16(tail, at + end_at::comment_length) > tail.size())
            continue;
        // A record that does not hold together may be bytes of a comment:
        // the search goes on before it.
        // Archives of several disks are not uploads.
        if (le16(tail, at + end_at::this_disk) != 0 || le16(tail, at + end_at::directory_disk) != 0)
            continue;
        const std::uint64_t record_at = tail_start + at;
        zip_directory d{le32(tail, at + end_at::offset), le32(tail, at + end_at::size), le16(tail, at + end_at::entries)};
        if (d.entries == zip64_entries || le16(tail, at + end_at::entries_here) == zip64_entries ||
            d.size == zip64_value || d.offset == zip64_value) {
            if (auto wide = zip64_directory(read, record_at))
                return wide;
            continue;
        }
        if (d.offset > record_at || d.size > record_at - d.offset)
            continue;
        return d;
    }
    return std::nullopt;
}

std::vector<zip_entry> zip_entries(std::string_view directory, std::size_t max)
{
    std::vector<zip_entry> entries;
    each_entry(directory, max, [&](std::string_view record, std::string_view name) {
        entries.push_back(entry_of(record, name));
        return true;
    });
    return entries;
}

std::optional<zip_found_diz> zip_find_diz(const zip_read& read, std::uint64_t file_size)
{
    // Most uploads end in their directory and an end record with no
    // comment: a short tail is read first, and the longest one only when
    // the short one holds no end record. The search goes from the end, so
    // a record found in the short tail is the one the longest finds.
    constexpr std::size_t short_tail = 4096;
    const std::size_t longest_tail =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, zip_end_size + zip_longest_comment));
    std::optional<std::string> tail;
    std::optional<zip_directory> where;
    std::uint64_t tail_at = 0;
    for (std::size_t tail_size : {std::min(short_tail, longest_tail), longest_tail}) {
        tail_at = file_size - tail_size;
        tail = read_exactly(read, tail_at, tail_size);
        if (!tail)
            return std::nullopt;
        where = zip_find_directory(*tail, file_size, read);
        if (where || tail_size == longest_tail)
            break;
    }
    if (!where)
        return std::nullopt;
    // A small archive's directory lies in the tail already read.
    const auto directory_size = static_cast<std::size_t>(std::min<std::uint64_t>(where->size, zip_directory_read));
    std::optional<std::string> read_directory;
    std::string_view directory;
    if (where->offset >= tail_at && where->offset - tail_at + directory_size <= tail->size()) {
        directory = std::string_view(*tail).substr(static_cast<std::size_t>(where->offset - tail_at), directory_size);
    } else {
        read_directory = read_exactly(read, where->offset, directory_size);
        if (!read_directory)
            return std::nullopt;
        directory = *read_directory;
    }
    const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(where->entries, members_looked_at));
    // Only the member named so is made an entry: a directory's other
    // entries cost no allocation.
    std::optional<zip_entry> diz;
    each_entry(directory, most, [&](std::string_view record, std::string_view name) {
        if (!equal_folded(name, "file_id.diz"))
            return true;
        diz = entry_of(record, name);
        return false;
    });
    if (!diz)
        return std::nullopt;
    zip_entry& e = *diz;
    // A field still all ones lacks the value its ZIP64 field should give.
    const std::uint64_t data_end = where->offset;
    if (!widen(e) || (e.flags & zip_encrypted) || e.compressed_size == zip64_value || e.size == zip64_value ||
        e.local_offset == zip64_value || e.local_offset > data_end || data_end - e.local_offset < zip_local_size ||
        e.compressed_size > data_end - e.local_offset - zip_local_size)
        return std::nullopt;
    return zip_found_diz{std::move(e), data_end, std::move(*tail), tail_at};
}

std::optional<std::uint64_t> zip_data_start(std::string_view local_header)
{
    if (local_header.size() < zip_local_size || le32(local_header, 0) != zip_local_signature)
        return std::nullopt;
    return zip_local_size + le16(local_header, local_at::name_length) + le16(local_header, local_at::extra_length);
}

std::optional<zip_local> zip_local_header(std::string_view local_header)
{
    auto start = zip_data_start(local_header);
    if (!start)
        return std::nullopt;
    zip_local local{};
    local.flags = static_cast<std::uint16_t>(le16(local_header, local_at::flags));
    local.method = static_cast<std::uint16_t>(le16(local_header, local_at::method));
    local.crc = le32(local_header, local_at::crc);
    local.compressed_size = le32(local_header, local_at::compressed_size);
    local.size = le32(local_header, local_at::size);
    local.name_length = static_cast<std::uint16_t>(le16(local_header, local_at::name_length));
    local.data_start = *start;
    return local;
}

std::optional<std::string> zip_local_with_sizes(std::string_view local_header, const zip_entry& entry)
{
    if (local_header.size() < zip_local_size || le32(local_header, 0) != zip_local_signature ||
        entry.compressed_size >= zip64_value || entry.size >= zip64_value)
        return std::nullopt;
    std::string header(local_header);
    auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
    };
    put(local_at::flags, le16(local_header, local_at::flags) & ~std::uint32_t{zip_sizes_after_data}, 2);
    put(local_at::crc, entry.crc, 4);
    put(local_at::compressed_size, static_cast<std::uint32_t>(entry.compressed_size), 4);
    put(local_at::size, static_cast<std::uint32_t>(entry.size), 4);
    return header;
}

}  // namespace lumbra
