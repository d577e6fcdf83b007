/*
 * Works out how much memory a decoder would need for a ZIP member by parsing just the start of its
 * compressed data. zip_member_memory finds where the data begins and reads a short prefix, and
 * zip_method_memory picks the parser for the method. The parsers allocate nothing from what they
 * read, and return none when the prefix is malformed or too short, which is distinct from a claim
 * of zero.
 */
#include "formats/zip_claims.h"

#include <algorithm>
#include <string>

#include "formats/coder_memory.h"

namespace lumbra {
namespace {

// LZMA in a ZIP: two bytes of version, two of the properties' size, then
// LZMA's five bytes of properties.
constexpr std::size_t zip_lzma_props_at = 4, zip_lzma_props_size = 5;

constexpr std::string_view xz_magic("\xFD" "7zXZ\0", 6);
constexpr std::size_t xz_stream_header_size = 12;
constexpr unsigned xz_filters_mask = 0x03;
constexpr unsigned xz_has_compressed_size = 0x40, xz_has_size = 0x80;
constexpr std::uint64_t xz_lzma2_id = 0x21;
constexpr int xz_longest_number = 9;

constexpr std::string_view zstd_magic("\x28\xB5\x2F\xFD", 4);
constexpr unsigned zstd_single_segment = 0x20;
constexpr unsigned zstd_dictionary_id_mask = 0x03;
constexpr int zstd_content_size_shift = 6;
constexpr int zstd_window_log_base = 10;

// PPMd's two bytes: the order less one, then the model's size less one in
// mebibytes in the next eight bits.
constexpr int ppmd_memory_shift = 4;
constexpr unsigned ppmd_memory_mask = 0xFF;

unsigned byte_at(std::string_view data, std::size_t at) { return static_cast<unsigned char>(data[at]); }

// An XZ number: seven bits a byte, lowest first, the top bit on all but
// the last, at most nine bytes.
bool xz_number(std::string_view data, std::size_t& at, std::uint64_t& v)
{
    // at moves on even when the read fails. Bytes 0x90 0x03 give 0x10 + (3 << 7) = 400; nine bytes
    // give 63 bits at most, so no shift leaves v.
    v = 0;
    for (int i = 0; i < xz_longest_number && at < data.size(); ++i) {
        const unsigned b = byte_at(data, at++);
        v |= std::uint64_t{b & 0x7Fu} << (7 * i);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

std::optional<std::uint64_t> xz_memory(std::string_view data)
{
    // The two bytes past the stream header are the block header's size and its flags, both needed
    // below.
    if (data.substr(0, xz_magic.size()) != xz_magic || data.size() < xz_stream_header_size + 2)
        return std::nullopt;
    std::size_t at = xz_stream_header_size + 1;
    const unsigned flags = byte_at(data, at++);
    std::uint64_t ignored;
    if ((flags & xz_has_compressed_size) && !xz_number(data, at, ignored))
        return std::nullopt;
    if ((flags & xz_has_size) && !xz_number(data, at, ignored))
        return std::nullopt;
    std::uint64_t memory = 0;
    // The field holds the number of filters less one, so 0 still means one filter. Only LZMA2 adds
    // to the sum; the properties of others are stepped over.
    for (unsigned f = 0; f <= (flags & xz_filters_mask); ++f) {
        std::uint64_t id, size;
        // xz_number never moves at past the end, so this subtraction cannot wrap. Properties
        // running past the prefix give none.
        if (!xz_number(data, at, id) || !xz_number(data, at, size) || size > data.size() - at)
            return std::nullopt;
        if (id == xz_lzma2_id) {
            std::optional<std::uint64_t> m = size == 1 ? lzma2_memory(static_cast<unsigned char>(data[at]))
                                                       : std::nullopt;
            if (!m)
                return std::nullopt;
            memory += *m;
        }
        at += static_cast<std::size_t>(size);
    }
    return memory;
}

std::optional<std::uint64_t> zstd_memory(std::string_view data)
{
    if (data.substr(0, zstd_magic.size()) != zstd_magic || data.size() < zstd_magic.size() + 2)
        return std::nullopt;
    std::size_t at = zstd_magic.size();
    const unsigned descriptor = byte_at(data, at++);
    if (!(descriptor & zstd_single_segment)) {
        const unsigned window = byte_at(data, at);
        // The upper five bits are an exponent above 2^10 and the lower three add eighths: 0x6A has
        // 13 and 2, so 2^23 + 2 * 2^20 is 10 MiB. The largest exponent, 41, fits 64 bits.
        const std::uint64_t base = std::uint64_t{1} << (zstd_window_log_base + (window >> 3));
        return base + base / 8 * (window & 7);
    }
    // One segment: the window is the frame's content, whose size follows
    // the dictionary's id.
    static constexpr std::size_t id_sizes[] = {0, 1, 2, 4};
    static constexpr std::size_t content_sizes[] = {1, 2, 4, 8};
    at += id_sizes[descriptor & zstd_dictionary_id_mask];
    const std::size_t size_bytes = content_sizes[descriptor >> zstd_content_size_shift];
    if (data.size() < at + size_bytes)
        return std::nullopt;
    std::uint64_t content = 0;
    // Stored lowest byte first, so it is gathered from the last byte back.
    for (std::size_t i = size_bytes; i > 0; --i)
        content = content << 8 | byte_at(data, at + i - 1);
    // Two-byte sizes are stored less 256, as smaller ones fit in one byte: a stored 256 means 512.
    constexpr std::uint64_t two_byte_offset = 256;
    return size_bytes == 2 ? content + two_byte_offset : content;
}

}  // namespace

std::optional<std::uint64_t> zip_method_memory(std::uint16_t method, std::string_view data)
{
    switch (method) {
    case zip_lzma:
        if (data.size() < zip_lzma_props_at + zip_lzma_props_size)
            return std::nullopt;
        return lzma_memory(data.substr(zip_lzma_props_at, zip_lzma_props_size));
    case zip_xz:
        return xz_memory(data);
    case zip_zstandard:
        return zstd_memory(data);
    case zip_ppmd: {
        if (data.size() < 2)
            return std::nullopt;
        // Bytes F7 00 give 0x0F after the shift, so 16 MiB; the range is 1 to 256 MiB.
        const unsigned v = byte_at(data, 0) | byte_at(data, 1) << 8;
        return std::uint64_t{((v >> ppmd_memory_shift) & ppmd_memory_mask) + 1} << 20;
    }
    default:
        return std::uint64_t{0};
    }
}

std::optional<std::uint64_t> zip_member_memory(const zip_read& read, const zip_found_diz& found)
{
    const std::uint64_t at = found.entry.local_offset;
    std::optional<std::uint64_t> start = zip_data_start(read(at, zip_local_size));
    // Compared by subtraction so that a large offset cannot overflow a sum; this relies on
    // data_end being no less than the local header's offset.
    if (!start || *start > found.data_end - at)
        return std::nullopt;
    // The prefix stops at data_end, so bytes after the member's area are not taken for its header.
    const std::uint64_t room = found.data_end - at - *start;
    const std::string data =
        read(at + *start, static_cast<std::size_t>(std::min<std::uint64_t>(room, zip_method_header_size)));
    return zip_method_memory(found.entry.method, data);
}

}  // namespace lumbra
