/*
 * Parses 7z headers without decoding any member, and writes the headers that let a packed header
 * be read as an archive of its own. The start header gives the place of the main header, whose
 * bytes go to seven_zip_read_header. That returns a plain header, or the description of a packed
 * one, from which seven_zip_header_of_stream and seven_zip_make_start can build a one-member
 * archive around the same stream. For a plain header, files places members in their blocks, and
 * seven_zip_cost_to works from those places.
 */
#include "formats/seven_zip.h"

#include <algorithm>

#include "formats/seven_zip_parts.h"
#include "formats/zip_format.h"
#include "run/names.h"

namespace lumbra {
namespace {

constexpr unsigned char signature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr unsigned char major_version = 0;
// Signature and version fill bytes 0 to 7 and the CRC bytes 8 to 11; the 20 bytes it covers end at
// 32, the start header's size.
constexpr std::size_t start_crc_at = 8, start_fields_at = 12, start_fields_size = 20;

// A member's attributes: the host's mode in the high half.
constexpr std::uint32_t attribute_unix_mode = 0x8000;
constexpr std::uint32_t unix_type_mask = 0xF000, unix_link = 0xA000;

using namespace seven_zip_parts;

// The loop only gathers properties, in whatever order they come. Links and places in blocks are
// settled after k_end, when the attributes and empty-stream bits are final. With no empty-stream
// property, every member counts as having data.
bool files(cursor& in, const streams_info& s, std::size_t max_members, seven_zip_header& h)
{
    // Every member takes at least a bit of the header; the first
    // max_members are kept.
    std::uint64_t count;
    if (!in.count(count, std::min<std::uint64_t>(8 * std::uint64_t{in.left()}, most_folders)))
        return false;
    const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(count, max_members));
    std::vector<bool> empty_stream(static_cast<std::size_t>(count), false), attributes_set;
    std::vector<std::uint32_t> attributes(kept, 0);
    h.members.assign(kept, {});
    for (;;) {
        unsigned char id;
        std::uint64_t size;
        std::string_view body;
        if (!in.byte(id))
            return false;
        if (id == k_end)
            break;
        if (!in.number(size) || !in.take(size, body))
            return false;
        // Each property is parsed within its own body, so an id not handled here is passed over
        // whole and bytes left in a body do not disturb the next property.
        cursor p(body);
        if (id == k_empty_stream) {
            if (!bits(p, count, empty_stream))
                return false;
        } else if (id == k_name) {
            unsigned char external;
            if (!p.byte(external) || external)
                return false;
            for (std::uint64_t i = 0; i < count; ++i) {
                for (;;) {
                    unsigned char lo, hi;
                    if (!p.byte(lo) || !p.byte(hi))
                        return false;
                    // Units are stored low byte first, and a zero unit ends the name. Names past
                    // kept are walked too, so a list that is cut short fails whatever max_members
                    // is.
                    char16_t unit = static_cast<char16_t>(lo | hi << 8);
                    if (unit == 0)
                        break;
                    if (i < kept)
                        h.members[static_cast<std::size_t>(i)].name.push_back(unit);
                }
            }
        } else if (id == k_attributes) {
            unsigned char external;
            if (!defined_bits(p, count, attributes_set) || !p.byte(external) || external)
                return false;
            for (std::size_t i = 0; i < attributes_set.size(); ++i) {
                std::uint32_t a = 0;
                if (attributes_set[i] && !p.u32(a))
                    return false;
                if (i < kept)
                    attributes[i] = a;
            }
        }
    }
    // The members with data take the substreams in turn, block by block.
    std::size_t folder = 0, sub = 0;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < h.members.size(); ++i) {
        seven_zip_member& m = h.members[i];
        const std::uint32_t a = attributes[i];
        // For example, 0xA1FF8000 has the mode bit set and a high half of 0xA1FF, whose type bits
        // are 0xA000: a link.
        m.link = (a & attribute_unix_mode) && ((a >> 16) & unix_type_mask) == unix_link;
        if (empty_stream[i])
            continue;
        // A loop, since a block may have no substreams. With sizes {10, 20}, {} and {5}, three
        // members with data get block 0 at offsets 0 and 10, then block 2 at offset 0.
        while (folder < s.substreams.size() && sub == s.substreams[folder].size()) {
            ++folder;
            sub = 0;
            offset = 0;
        }
        // More members with data than substreams. This also catches a header that has such members
        // but no main streams.
        if (folder == s.substreams.size())
            return false;
        m.has_data = true;
        m.folder = folder;
        m.offset = offset;
        m.size = s.substreams[folder][sub++];
        offset += m.size;
    }
    return true;
}
}  // namespace

std::optional<seven_zip_start> seven_zip_read_start(std::string_view first)
{
    // The size is tested first, as everything below reads at fixed offsets within the first 32
    // bytes. The minor version is not compared.
    if (first.size() < seven_zip_start_size || first.compare(0, sizeof signature,
                                                             std::string_view(reinterpret_cast<const char*>(signature),
                                                                              sizeof signature)) != 0 ||
        static_cast<unsigned char>(first[sizeof signature]) != major_version)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(first.data());
    if (zip_crc32(first.substr(start_fields_at, start_fields_size)) != u32_of(p + start_crc_at))
        return std::nullopt;
    auto u64 = [&](std::size_t at) { return std::uint64_t{u32_of(p + at)} | std::uint64_t{u32_of(p + at + 4)} << 32; };
    return seven_zip_start{u64(start_fields_at), u64(start_fields_at + 8), u32_of(p + start_fields_at + 16)};
}

bool seven_zip_names_diz(const seven_zip_member& member)
{
    std::string narrow;
    for (char16_t unit : member.name) {
        // Must come before the narrowing: 0x0166 cut to a byte would be 0x66, an "f".
        if (unit >= 0x80)
            return false;
        narrow += static_cast<char>(unit);
    }
    return equal_folded(std::string_view(narrow), "file_id.diz");
}

std::string seven_zip_make_start(std::uint64_t header_offset, std::uint64_t header_size, std::uint32_t header_crc)
{
    std::string fields;
    for (int i = 0; i < 8; ++i)
        fields += static_cast<char>(header_offset >> (8 * i));
    for (int i = 0; i < 8; ++i)
        fields += static_cast<char>(header_size >> (8 * i));
    for (int i = 0; i < 4; ++i)
        fields += static_cast<char>(header_crc >> (8 * i));
    // The fields are built before the CRC that precedes them in the output. Order and byte order
    // mirror what seven_zip_read_start takes.
    const std::uint32_t crc = zip_crc32(fields);
    std::string start(reinterpret_cast<const char*>(signature), sizeof signature);
    start += '\0';
    start += '\4';
    for (int i = 0; i < 4; ++i)
        start += static_cast<char>(crc >> (8 * i));
    return start + fields;
}

std::optional<seven_zip_read> seven_zip_read_header(std::string_view header, std::size_t max_members)
{
    cursor in(header);
    unsigned char id;
    if (!in.byte(id))
        return std::nullopt;
    seven_zip_read read;
    if (id == k_encoded_header) {
        // Taken after the id byte, so the description starts inside the streams block;
        // seven_zip_header_of_stream puts k_main_streams in front of it again.
        const std::size_t from = in.at();
        streams_info s;
        bool substreams_seen;
        // One block, one packed stream and one substream, since seven_zip_packed_header has room
        // for just one of each.
        if (!streams(in, s, substreams_seen) || s.folders.size() != 1 || s.pack_sizes.size() != 1 ||
            s.substreams[0].size() != 1)
            return std::nullopt;
        // Main streams need their substreams told, if only by an empty list.
        std::string described(header.substr(from, in.at() - from));
        // Inserted before the last byte, the end mark of the streams block, so that the empty list
        // lies inside the block.
        if (!substreams_seen)
            described.insert(described.size() - 1, std::string{static_cast<char>(k_substreams), k_end});
        read.packed = seven_zip_packed_header{s.pack_offset, s.pack_sizes[0], s.folders[0].folder,
                                              std::move(described)};
        return read;
    }
    if (id != k_header)
        return std::nullopt;
    streams_info s;
    seven_zip_header h;
    if (!in.byte(id))
        return std::nullopt;
    // The sections are optional but their order is fixed. Each branch leaves the next id in id, so
    // a section out of order fails the k_end test below.
    if (id == k_archive_properties) {
        if (!property_list(in) || !in.byte(id))
            return std::nullopt;
    }
    if (id == k_additional_streams) {
        streams_info ignored;
        bool substreams_seen;
        if (!streams(in, ignored, substreams_seen) || !in.byte(id))
            return std::nullopt;
    }
    bool substreams_seen;
    if (id == k_main_streams) {
        if (!streams(in, s, substreams_seen) || !in.byte(id))
            return std::nullopt;
    }
    if (id == k_files) {
        if (!files(in, s, max_members, h) || !in.byte(id))
            return std::nullopt;
    }
    if (id != k_end)
        return std::nullopt;
    for (const auto& f : s.folders)
        h.folders.push_back(f.folder);
    read.plain = std::move(h);
    return read;
}

std::string seven_zip_header_of_stream(const seven_zip_packed_header& packed)
{
    // The stream's description, then one member: "h", UTF-16 with its end.
    static constexpr char files[] = {k_files, 1, k_name, 5, 0, 'h', 0, 0, 0, k_end, k_end};
    // The name property's size of 5 is one byte for "not external" plus two units of two bytes.
    // The two end marks close the file list and the header. Having no empty-stream property, the
    // member takes the stream's one substream.
    return std::string{static_cast<char>(k_header), static_cast<char>(k_main_streams)} + packed.streams +
           std::string(files, sizeof files);
}

// With one block of sizes 100, 200 and 300, index 2 and limit 50, the offset of 300 plus 50 gives
// 350 decoded bytes, though the first two members are skipped by the loop.
seven_zip_cost seven_zip_cost_to(const seven_zip_header& header, std::size_t index, std::uint64_t limit)
{
    std::vector<std::uint64_t> reach(header.folders.size(), 0);
    bool started = false;
    for (std::size_t i = 0; i <= index && i < header.members.size(); ++i) {
        const seven_zip_member& m = header.members[i];
        if (!m.has_data)
            continue;
        std::uint64_t end = m.offset;
        if (i == index)
            end += std::min(m.size, limit);
        else if (started || m.link)
            end += m.size;
        else
            continue;
        // Never cleared, so after a first link every later member with data up to index counts
        // whole, in later blocks too.
        started = true;
        // Offsets already include what precedes a member in its block, so the furthest end is kept
        // rather than a sum.
        reach[m.folder] = std::max(reach[m.folder], end);
    }
    seven_zip_cost cost;
    for (std::size_t f = 0; f < reach.size(); ++f)
        if (reach[f] > 0) {
            // Blocks that were not reached add neither bytes nor memory; the memory of those
            // reached is added up, not taken as a maximum.
            cost.decoded += reach[f];
            cost.memory += header.folders[f].memory;
        }
    return cost;
}

}  // namespace lumbra
