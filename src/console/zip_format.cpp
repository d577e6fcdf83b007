#include "console/zip_format.h"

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
constexpr std::size_t name_length = 26, extra_length = 28;
}

// A 16- or 32-bit field all ones: the value is in a ZIP64 record.
constexpr std::uint32_t zip64_entries = 0xFFFF;
constexpr std::uint32_t zip64_value = 0xFFFFFFFF;

}  // namespace

std::optional<zip_directory> zip_find_directory(std::string_view tail, std::uint64_t file_size)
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
        std::uint64_t size = le32(tail, at + end_at::size);
        std::uint64_t offset = le32(tail, at + end_at::offset);
        if (le16(tail, at + end_at::this_disk) != 0 || le16(tail, at + end_at::directory_disk) != 0 ||
            le16(tail, at + end_at::entries) == zip64_entries ||
            le16(tail, at + end_at::entries_here) == zip64_entries || size == zip64_value ||
            offset == zip64_value || offset > tail_start + at || size > tail_start + at - offset)
            continue;
        return zip_directory{offset, size};
    }
    return std::nullopt;
}

std::vector<zip_entry> zip_entries(std::string_view directory, std::size_t max)
{
    std::vector<zip_entry> entries;
    std::size_t at = 0;
    while (entries.size() < max && directory.size() - at >= zip_entry_size &&
           le32(directory, at) == zip_entry_signature) {
        std::size_t name_length = le16(directory, at + entry_at::name_length);
        std::size_t whole = zip_entry_size + name_length + le16(directory, at + entry_at::extra_length) +
                            le16(directory, at + entry_at::comment_length);
        if (directory.size() - at < whole)
            break;
        entries.push_back({std::string(directory.substr(at + zip_entry_size, name_length)),
                           static_cast<std::uint16_t>(le16(directory, at + entry_at::flags)),
                           static_cast<std::uint16_t>(le16(directory, at + entry_at::method)),
                           le32(directory, at + entry_at::crc), le32(directory, at + entry_at::compressed_size),
                           le32(directory, at + entry_at::size), le32(directory, at + entry_at::local_offset)});
        at += whole;
    }
    return entries;
}

std::optional<zip_entry> zip_find_diz(std::string_view directory, std::uint64_t file_size)
{
    for (zip_entry& e : zip_entries(directory)) {
        if (!equal_folded(e.name, "file_id.diz"))
            continue;
        if ((e.flags & zip_encrypted) || e.compressed_size == zip64_value || e.size == zip64_value ||
            e.local_offset == zip64_value || e.local_offset > file_size ||
            file_size - e.local_offset < zip_local_size + e.compressed_size)
            return std::nullopt;
        return std::move(e);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> zip_data_start(std::string_view local_header)
{
    if (local_header.size() < zip_local_size || le32(local_header, 0) != zip_local_signature)
        return std::nullopt;
    return zip_local_size + le16(local_header, local_at::name_length) + le16(local_header, local_at::extra_length);
}

std::uint32_t zip_crc32(std::string_view bytes)
{
    // The reflected polynomial of CRC-32, a table of the 256 byte values.
    constexpr std::uint32_t polynomial = 0xEDB88320;
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? polynomial ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFF;
    for (char ch : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFF;
}

}  // namespace lumbra
