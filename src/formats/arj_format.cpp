/*
 * Finds a member by following an archive's CRC-checked headers, and expands its data. header_at
 * reads and checks one header; arj_first_member uses it to find the main header, and arj_member_at
 * to make a member and the offset of the next one. arj_find_diz follows those offsets until the
 * name matches or a header fails. arj_diz then gives member_bytes the decoder arj_expand and the
 * CRC-32 check. Methods 1 to 3 go to the shared LZH decoder, while method 4 is decoded here.
 */
#include "formats/arj_format.h"

#include <algorithm>

#include "formats/lzh_huffman.h"
#include "formats/member_read.h"
#include "formats/lzh_static.h"
#include "formats/msb_bits.h"
#include "run/names.h"

namespace lumbra {
namespace {

constexpr unsigned char header_id[] = {0x60, 0xEA};
// The id and the size of the basic header stand before it, its CRC after.
constexpr std::size_t header_lead = 4, crc_size = 4;
constexpr std::size_t longest_basic = 2600;
// Where the fields of a basic header stand, counted from its first byte.
namespace at {
constexpr std::size_t first_size = 0, flags = 4, method = 5, file_type = 6, compressed_size = 12, size = 16,
                      crc = 20;
}  // namespace at
// This is the least size of a basic header as well as of its fixed part. As header_at enforces it,
// the fields above, the last ending at byte 24, can be read without further length checks.
constexpr std::size_t shortest_first = 30;
// The main header's file type.
constexpr unsigned comment_header = 2;
// The main header is looked for in an archive's first bytes, after the
// stub of a self-extracting one.
constexpr std::size_t main_header_search = 64 * 1024;
constexpr int most_extensions = 16;

std::uint32_t le32(std::string_view s, std::size_t at)
{
    std::uint32_t v = 0;
    // The bytes are taken from last to first, so 78 56 34 12 gives 0x12345678.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

std::size_t le16(std::string_view s, std::size_t at)
{
    return static_cast<unsigned char>(s[at]) | static_cast<std::size_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

struct header {
    std::string basic;     // without the id, its size and its CRC
    std::uint64_t next;    // where what follows the header begins
};

// The header at offset when it is whole and its CRCs (and those of its
// extended headers) are right; an empty basic header at the archive's end.
std::optional<header> header_at(const zip_read& read, std::uint64_t offset, std::uint64_t file_size)
{
    // The first test must come before the subtraction, which would wrap for an offset past the
    // file's end.
    if (offset > file_size || file_size - offset < header_lead)
        return std::nullopt;
    std::string lead = read(offset, header_lead);
    if (lead.size() != header_lead || static_cast<unsigned char>(lead[0]) != header_id[0] ||
        static_cast<unsigned char>(lead[1]) != header_id[1])
        return std::nullopt;
    const std::size_t size = le16(lead, 2);
    // No CRC follows a size of 0, so the header ends right after its lead. Callers tell the
    // archive's end by the empty basic.
    if (size == 0)
        return header{{}, offset + header_lead};
    // The 2 bytes past the CRC hold the size of the first extended header, so they are read along
    // with the basic one.
    if (size > longest_basic || size < shortest_first || file_size - offset - header_lead < size + crc_size + 2)
        return std::nullopt;
    std::string body = read(offset + header_lead, size + crc_size + 2);
    if (body.size() != size + crc_size + 2 || zip_crc32(std::string_view(body).substr(0, size)) != le32(body, size))
        return std::nullopt;
    // For a header at 0 with a basic part of 40 bytes, pos becomes 48, then 50 past the size
    // field; with no extended header, the data begins at 50.
    std::uint64_t pos = offset + header_lead + size + crc_size;
    std::size_t extension = le16(body, size + crc_size);
    pos += 2;
    // Each extended header is followed by its CRC and the size of the next, and a size of 0 ends
    // the chain. Sixteen are accepted; a seventeenth makes the whole header fail.
    for (int n = 0; extension != 0; ++n) {
        if (n == most_extensions || file_size - pos < extension + crc_size + 2)
            return std::nullopt;
        std::string ext = read(pos, extension + crc_size + 2);
        if (ext.size() != extension + crc_size + 2 ||
            zip_crc32(std::string_view(ext).substr(0, extension)) != le32(ext, extension))
            return std::nullopt;
        pos += extension + crc_size + 2;
        extension = le16(ext, extension + crc_size);
    }
    // Cuts off the CRC and the size field, so that name_of cannot take them for part of the name.
    body.resize(size);
    return header{std::move(body), pos};
}

// The name that begins the header's variable part, or none when it does
// not end inside it.
std::optional<std::string> name_of(const std::string& basic)
{
    const std::size_t first = static_cast<unsigned char>(basic[at::first_size]);
    // The name begins where the fixed part ends, a place the header itself gives, so it must lie
    // past the known fields and inside the basic header.
    if (first < shortest_first || first >= basic.size())
        return std::nullopt;
    const std::size_t end = basic.find('\0', first);
    if (end == std::string::npos)
        return std::nullopt;
    return basic.substr(first, end - first);
}

}  // namespace

std::optional<std::uint64_t> arj_first_member(const zip_read& read, std::uint64_t file_size)
{
    // Only the header's id has to lie in this text; header_at reads the header from the file, so
    // it may reach past the searched bytes.
    std::string start = read(0, static_cast<std::size_t>(std::min<std::uint64_t>(file_size, main_header_search)));
    for (std::size_t at = start.find(static_cast<char>(header_id[0])); at != std::string::npos;
         at = start.find(static_cast<char>(header_id[0]), at + 1)) {
        if (at + 1 >= start.size() || static_cast<unsigned char>(start[at + 1]) != header_id[1])
            continue;
        auto h = header_at(read, at, file_size);
        // The two id bytes may turn up by chance in a stub, so a candidate that is not a whole
        // header with right CRCs and a name is passed over.
        if (!h || h->basic.empty() || !name_of(h->basic))
            continue;
        // The first sound header settles the matter: when it is not a main header, or is one of a
        // multi-volume archive, the search does not go on.
        if (static_cast<unsigned char>(h->basic[at::file_type]) != comment_header ||
            (static_cast<unsigned char>(h->basic[at::flags]) & arj_volume))
            return std::nullopt;
        return h->next;
    }
    return std::nullopt;
}

std::optional<arj_walk> arj_member_at(const zip_read& read, std::uint64_t offset, std::uint64_t file_size)
{
    auto h = header_at(read, offset, file_size);
    if (!h || h->basic.empty())
        return std::nullopt;
    auto name = name_of(h->basic);
    if (!name)
        return std::nullopt;
    const std::string& b = h->basic;
    // The values stand in the order of arj_member's fields. The data begins where the header and
    // its extended headers end, hence h->next.
    arj_member m{*name,
                 static_cast<unsigned char>(b[at::method]),
                 static_cast<unsigned char>(b[at::flags]),
                 static_cast<unsigned char>(b[at::file_type]),
                 h->next,
                 le32(b, at::compressed_size),
                 le32(b, at::size),
                 le32(b, at::crc)};
    if (m.compressed_size > file_size - m.data_offset)
        return std::nullopt;
    const std::uint64_t next = m.data_offset + m.compressed_size;
    return arj_walk{std::move(m), next};
}

std::optional<arj_member> arj_find_diz(const zip_read& read, std::uint64_t file_size)
{
    auto offset = arj_first_member(read, file_size);
    // Without a main header offset is empty and the loop does not run.
    for (std::size_t n = 0; offset && n < members_looked_at; ++n) {
        auto w = arj_member_at(read, *offset, file_size);
        if (!w)
            return std::nullopt;
        const arj_member& m = w->member;
        // The whole stored path is compared, so a file of this name inside a folder does not
        // match.
        if ((m.file_type == arj_binary || m.file_type == arj_text) && equal_folded(m.path, "file_id.diz")) {
            // A match that cannot be read whole from this archive ends the search; a later member
            // of the same name is not tried.
            if (m.flags & (arj_garbled | arj_volume | arj_continued))
                return std::nullopt;
            return std::move(w->member);
        }
        offset = w->next;
    }
    return std::nullopt;
}

std::optional<std::string> arj_expand(int method, std::string_view data, std::size_t size)
{
    if (method == arj_stored) {
        if (data.size() < size)
            return std::nullopt;
        return std::string(data.substr(0, size));
    }
    if (method > arj_stored && method <= arj_last_huffman)
        return lzh_static_decode(data, arj_huffman, size);
    if (method == arj_fast)
        return arj_fast_decode(data, size);
    return std::nullopt;
}

namespace {

// Method 4's codes: a run of up to width_steps one bits (each widening the
// value that follows by a bit, and adding what the narrower ones held),
// ended by a zero bit unless the run is full.
unsigned fast_value(msb_bit_reader& bits, int first_width, int last_width)
{
    unsigned plus = 0, power = 1u << first_width;
    int width = first_width;
    for (; width < last_width; ++width) {
        if (!bits.read(1))
            break;
        plus += power;
        power <<= 1;
    }
    return plus + bits.read(width);
}

constexpr int length_first_width = 0, length_last_width = 7;
constexpr int distance_first_width = 9, distance_last_width = 13;
constexpr std::size_t fast_shortest = 3;

}  // namespace

std::optional<std::string> arj_fast_decode(std::string_view in, std::size_t size)
{
    std::string out;
    out.reserve(size);
    msb_bit_reader bits(in);
    while (out.size() < size) {
        // Lengths start at width 0, so a single 0 bit is the code for 0 and marks a plain byte;
        // any longer code begins a match.
        unsigned c = fast_value(bits, length_first_width, length_last_width);
        if (c == 0) {
            out += static_cast<char>(bits.read(8));
        } else {
            // Code 1 is the shortest match, 3 bytes, and the greatest code, 127 + 127 = 254, gives
            // 256. A distance value of 0 means the byte just written, hence the 1 added below.
            std::size_t length = c - 1 + fast_shortest;
            std::size_t distance = fast_value(bits, distance_first_width, distance_last_width) + std::size_t{1};
            if (!lzh_copy(out, distance, length, size, nullptr))
                return std::nullopt;
        }
        // Checked once a step, after the output has grown: a byte or match made from bits past the
        // end is dropped with all the rest, and the loop cannot run on after the input is used up.
        if (bits.overrun())
            return std::nullopt;
    }
    return out;
}

std::optional<std::string> arj_diz(const zip_read& read, std::uint64_t file_size, std::size_t limit)
{
    auto m = arj_find_diz(read, file_size);
    if (!m)
        return std::nullopt;
    // Flags and file type need no check here, since arj_find_diz has turned away garbled and split
    // members. An unknown method is refused by arj_expand.
    return member_bytes(
        read, m->data_offset, m->compressed_size, m->size, limit, lzh_data_read(limit),
        [&](std::string_view data, std::size_t size) { return arj_expand(m->method, data, size); },
        [&](std::string_view bytes) { return zip_crc32(bytes) == m->crc; });
}

}  // namespace lumbra
