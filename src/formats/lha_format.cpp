#include "formats/lha_format.h"

#include <algorithm>
#include <array>

#include "formats/lha_decoders.h"
#include "formats/lzh_huffman.h"
#include "formats/lzh_static.h"
#include "formats/member_read.h"
#include "run/names.h"

namespace lumbra {
namespace {

// Where the fields of a header stand.
namespace at {
constexpr std::size_t size = 0, checksum = 1, method = 2, compressed_size = 7, size_field = 11, level = 20;
constexpr std::size_t name_length = 21, name = 22;
constexpr std::size_t level2_crc = 21, level2_first_extension = 24;
constexpr std::size_t level3_size = 24, level3_first_extension = 28;
}  // namespace at
constexpr std::size_t method_length = 5;
// The smallest header of level 0 or 1 with an empty name, and of level 3;
// the longest header of level 2 or 3.
constexpr std::size_t shortest_level01 = 24;
constexpr std::size_t shortest_level3 = 32;
constexpr std::uint64_t longest_header = 0xFFFF;
// Bytes a level-1 header adds after the name's CRC: the system, the size
// of the first extension.
constexpr std::size_t level1_tail = 3;
// Extension headers: type and data, then the size of the next one.
constexpr unsigned char extension_common = 0x00, extension_name = 0x01, extension_folder = 0x02;
constexpr std::size_t extension_least = 3;
constexpr unsigned char folder_separator = 0xFF;
// A member's header is read first in a piece of this much (a header of
// level 0 or 1 is at most 257 bytes; a longer one of level 2 or 3 is read
// again whole), and no member has more extensions than this.
constexpr std::size_t first_header_read = 512;
constexpr int most_extensions = 64;

std::uint16_t le16(std::string_view s, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

std::uint32_t le32(std::string_view s, std::size_t at)
{
    return static_cast<std::uint32_t>(le16(s, at)) | static_cast<std::uint32_t>(le16(s, at + 2)) << 16;
}

// A member's name and folder, as its header and extensions give them.
struct names {
    std::string name, folder;
};

// The names a level-1 chain of extensions gives, starting with the one of
// size first_size at offset; they must end before limit. Adds their bytes
// to used. False when the chain is damaged.
bool read_extensions(const zip_read& read, std::uint64_t offset, std::uint64_t limit, std::size_t first_size,
                     names& found, std::uint64_t& used)
{
    std::size_t next = first_size;
    for (int n = 0; next != 0; ++n) {
        if (n == most_extensions || next < extension_least || next > limit - offset)
            return false;
        std::string ext = read(offset, next);
        if (ext.size() != next)
            return false;
        std::string_view data(ext.data() + 1, next - extension_least);
        if (ext[0] == static_cast<char>(extension_name)) {
            found.name = std::string(data);
        } else if (ext[0] == static_cast<char>(extension_folder)) {
            found.folder = std::string(data);
            std::replace(found.folder.begin(), found.folder.end(), static_cast<char>(folder_separator), '/');
        }
        offset += next;
        used += next;
        next = le16(ext, next - 2);
    }
    return true;
}

}  // namespace

std::optional<lha_walk> lha_member_at(const zip_read& read, std::uint64_t offset, std::uint64_t file_size)
{
    if (offset >= file_size)
        return std::nullopt;
    std::string head =
        read(offset, static_cast<std::size_t>(std::min<std::uint64_t>(first_header_read, file_size - offset)));
    if (head.size() < shortest_level01 || head[at::size] == 0)
        return std::nullopt;
    lha_walk w{};
    lha_member& m = w.member;
    m.method = head.substr(at::method, method_length);
    m.compressed_size = le32(head, at::compressed_size);
    m.size = le32(head, at::size_field);
    const int level = static_cast<unsigned char>(head[at::level]);
    names found;
    std::uint64_t extensions = 0;
    if (level == 0 || level == 1) {
        const std::size_t header = static_cast<unsigned char>(head[at::size]) + std::size_t{2};
        const std::size_t name_length = static_cast<unsigned char>(head[at::name_length]);
        const std::size_t needs = at::name + name_length + 2 + (level == 1 ? level1_tail : 0);
        if (header > head.size() || needs > header)
            return std::nullopt;
        unsigned sum = 0;
        for (std::size_t i = at::method; i < header; ++i)
            sum += static_cast<unsigned char>(head[i]);
        if ((sum & 0xFF) != static_cast<unsigned char>(head[at::checksum]))
            return std::nullopt;
        found.name = head.substr(at::name, name_length);
        m.crc = le16(head, at::name + name_length);
        m.data_offset = offset + header;
        if (level == 1) {
            // The data's size counts the extensions that come first.
            if (!read_extensions(read, m.data_offset, file_size, le16(head, header - 2), found, extensions) ||
                extensions > m.compressed_size)
                return std::nullopt;
            m.data_offset += extensions;
            m.compressed_size -= extensions;
        }
    } else if (level == 2 || level == 3) {
        // Level 3 writes its sizes in 4 bytes, and says so in its first two.
        const std::size_t width = level == 2 ? 2 : 4;
        if (level == 3 && (head.size() < shortest_level3 || le16(head, 0) != width))
            return std::nullopt;
        const std::size_t first_at = level == 2 ? at::level2_first_extension : at::level3_first_extension;
        const std::uint64_t declared = level == 2 ? le16(head, at::size) : le32(head, at::level3_size);
        if (declared < first_at + width || declared > file_size - offset || declared > longest_header)
            return std::nullopt;
        const auto header = static_cast<std::size_t>(declared);
        std::string whole = header <= head.size() ? head.substr(0, header) : read(offset, header);
        if (whole.size() != header)
            return std::nullopt;
        auto size_at = [&](std::size_t at) { return width == 2 ? std::size_t{le16(whole, at)} : le32(whole, at); };
        m.crc = le16(whole, at::level2_crc);
        // The extensions lie inside the header; the common one holds the
        // header's CRC, taken with that field zero.
        std::size_t pos = first_at + width, next = size_at(first_at);
        std::optional<std::size_t> crc_at;
        for (int n = 0; next != 0; ++n) {
            if (n == most_extensions || next < 1 + width || next > header - pos)
                return std::nullopt;
            std::string_view data(whole.data() + pos + 1, next - 1 - width);
            const auto type = static_cast<unsigned char>(whole[pos]);
            if (type == extension_common && data.size() >= 2)
                crc_at = pos + 1;
            else if (type == extension_name)
                found.name = std::string(data);
            else if (type == extension_folder) {
                found.folder = std::string(data);
                std::replace(found.folder.begin(), found.folder.end(), static_cast<char>(folder_separator), '/');
            }
            pos += next;
            next = size_at(pos - width);
        }
        if (crc_at) {
            const std::uint16_t stated = le16(whole, *crc_at);
            whole[*crc_at] = whole[*crc_at + 1] = 0;
            if (lha_crc16(whole) != stated)
                return std::nullopt;
        }
        m.data_offset = offset + header;
    } else {
        return std::nullopt;
    }
    if (m.data_offset > file_size || m.compressed_size > file_size - m.data_offset)
        return std::nullopt;
    m.path = found.folder.empty() ? found.name : found.folder + "/" + found.name;
    w.next = m.data_offset + m.compressed_size;
    return w;
}

std::optional<lha_member> lha_find_diz(const zip_read& read, std::uint64_t file_size)
{
    std::uint64_t offset = 0;
    for (std::size_t n = 0; n < members_looked_at && offset < file_size; ++n) {
        auto w = lha_member_at(read, offset, file_size);
        if (!w)
            return std::nullopt;
        if (equal_folded(w->member.path, "file_id.diz"))
            return std::move(w->member);
        offset = w->next;
    }
    return std::nullopt;
}

std::optional<std::string> lha_expand(std::string_view method, std::string_view data, std::size_t size)
{
    if (method == "-lh0-" || method == "-lz4-") {
        if (data.size() < size)
            return std::nullopt;
        return std::string(data.substr(0, size));
    }
    if (method == "-lh1-")
        return lha_lh1_decode(data, size);
    if (method == "-lh4-")
        return lzh_static_decode(data, lha_lh4, size);
    if (method == "-lh5-")
        return lzh_static_decode(data, lha_lh5, size);
    if (method == "-lh6-")
        return lzh_static_decode(data, lha_lh6, size);
    if (method == "-lh7-")
        return lzh_static_decode(data, lha_lh7, size);
    if (method == "-lzs-")
        return larc_lzs_decode(data, size);
    if (method == "-lz5-")
        return larc_lz5_decode(data, size);
    return std::nullopt;
}

std::optional<std::string> lha_diz(const zip_read& read, std::uint64_t file_size, std::size_t limit)
{
    auto m = lha_find_diz(read, file_size);
    if (!m)
        return std::nullopt;
    return member_bytes(
        read, m->data_offset, m->compressed_size, m->size, limit, lzh_data_read(limit),
        [&](std::string_view data, std::size_t size) { return lha_expand(m->method, data, size); },
        [&](std::string_view bytes) { return lha_crc16(bytes) == m->crc; });
}

std::uint16_t lha_crc16(std::string_view bytes)
{
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? (c >> 1) ^ 0xA001 : c >> 1;
            t[i] = static_cast<std::uint16_t>(c);
        }
        return t;
    }();
    unsigned crc = 0;
    for (char ch : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    return static_cast<std::uint16_t>(crc);
}

}  // namespace lumbra
