/*
 * Walks the chain of member headers in an archive and reads the data of a member found there. walk
 * parses one header at a time and hands the member to a callback: arc_members collects them, and
 * arc_find_diz stops at the first match. Each header gives the place of the next, so one that
 * fails a check ends the walk, while members already handed over stay valid. arc_member_data
 * passes member_bytes the decoder and the CRC check, and arc_diz joins finding and reading.
 */
#include "formats/arc_format.h"

#include <algorithm>

#include "formats/arc_decode.h"
#include "formats/crc16.h"
#include "formats/member_read.h"
#include "run/names.h"

namespace lumbra {
namespace {

// Offsets of a header's fields.
namespace header_at {
constexpr std::size_t mark = 0, method = 1, name = 2, compressed_size = 15, crc = 23, size = 25;
}

// The cast keeps a byte of 0x80 or more from turning negative and filling the high bits of le16
// and le32.
unsigned byte_at(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t le16(std::string_view b, std::size_t at) { return byte_at(b, at) | byte_at(b, at + 1) << 8; }
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Walks the headers from the archive's start; each member is handed to
// take, which says whether the walk goes on.
template <typename Take>
void walk(const zip_read& read, std::uint64_t file_size, std::size_t max, Take take)
{
    std::uint64_t at = 0;
    for (std::size_t n = 0; n < max; ++n) {
        if (file_size - at < 2)
            return;
        // The longer header is asked for because the method, which decides the length, is not
        // known yet. Near the file's end less is read, which is still enough for a two-byte end
        // mark.
        std::string head = read(at, static_cast<std::size_t>(std::min<std::uint64_t>(arc_header_size, file_size - at)));
        if (head.size() < 2 || byte_at(head, header_at::mark) != arc_mark ||
            byte_at(head, header_at::method) == arc_end)
            return;
        const unsigned char method = static_cast<unsigned char>(head[header_at::method]);
        const std::size_t size = method == static_cast<unsigned char>(arc_method::stored_old) ? arc_old_header_size
                                                                                           : arc_header_size;
        if (head.size() < size)
            return;
        arc_member m;
        std::string_view name(head.data() + header_at::name, arc_name_size);
        // A name that fills all 13 bytes has no zero; find then gives npos and the whole field is
        // taken.
        m.name = std::string(name.substr(0, name.find('\0')));
        m.method = method;
        m.data_at = at + size;
        m.compressed_size = le32(head, header_at::compressed_size);
        m.crc = static_cast<std::uint16_t>(le16(head, header_at::crc));
        // The short header has no original size, and stored data is as long as what it came from.
        m.size = size == arc_header_size ? le32(head, header_at::size) : m.compressed_size;
        // Comparing by subtraction avoids overflow and keeps at within file_size, as the next
        // turn's subtraction needs. A 29-byte header at 0 with 100 bytes of data puts the next
        // header at 129.
        if (m.data_at > file_size || m.compressed_size > file_size - m.data_at)
            return;
        at = m.data_at + m.compressed_size;
        if (!take(std::move(m)))
            return;
    }
}

}  // namespace

std::vector<arc_member> arc_members(const zip_read& read, std::uint64_t file_size, std::size_t max)
{
    std::vector<arc_member> members;
    walk(read, file_size, max, [&](arc_member m) {
        members.push_back(std::move(m));
        return true;
    });
    return members;
}

std::optional<arc_member> arc_find_diz(const zip_read& read, std::uint64_t file_size)
{
    std::optional<arc_member> found;
    walk(read, file_size, members_looked_at, [&](arc_member m) {
        if (!equal_folded(m.name, "file_id.diz"))
            return true;
        found = std::move(m);
        return false;
    });
    return found;
}

std::optional<std::string> arc_member_data(const zip_read& read, const arc_member& member, std::size_t limit)
{
    std::optional<arc_method> method = arc_method_of(member.method);
    // The walk also lists members of unknown method; they are refused only here, when their data
    // is wanted.
    if (!method)
        return std::nullopt;
    return member_bytes(
        read, member.data_at, member.compressed_size, member.size, limit, arc_data_read(limit),
        [&](std::string_view data, std::size_t size) { return arc_expand(*method, data, size); },
        [&](std::string_view bytes) { return crc16(bytes) == member.crc; });
}

std::optional<std::string> arc_diz(const zip_read& read, std::uint64_t file_size, std::size_t limit)
{
    std::optional<arc_member> found = arc_find_diz(read, file_size);
    if (!found)
        return std::nullopt;
    return arc_member_data(read, *found, limit);
}

}  // namespace lumbra
