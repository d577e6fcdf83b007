#include "formats/seven_zip.h"

#include <algorithm>

#include "formats/coder_memory.h"
#include "formats/zip_format.h"
#include "run/names.h"

namespace lumbra {
namespace {

constexpr unsigned char signature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr unsigned char major_version = 0;
constexpr std::size_t start_crc_at = 8, start_fields_at = 12, start_fields_size = 20;

// The header's property ids.
enum : unsigned char {
    k_end = 0x00,
    k_header = 0x01,
    k_archive_properties = 0x02,
    k_additional_streams = 0x03,
    k_main_streams = 0x04,
    k_files = 0x05,
    k_pack_info = 0x06,
    k_unpack_info = 0x07,
    k_substreams = 0x08,
    k_size = 0x09,
    k_crc = 0x0A,
    k_folder = 0x0B,
    k_unpack_sizes = 0x0C,
    k_unpack_streams = 0x0D,
    k_empty_stream = 0x0E,
    k_empty_file = 0x0F,
    k_name = 0x11,
    k_attributes = 0x15,
    k_encoded_header = 0x17,
};

// A coder's first byte: the size of its id, whether it has more than one
// stream in or out, whether properties follow; the top bit is reserved.
constexpr unsigned char coder_id_size_mask = 0x0F;
constexpr unsigned char coder_complex = 0x10;
constexpr unsigned char coder_has_properties = 0x20;
constexpr unsigned char coder_reserved = 0x80;

// A member's attributes: the host's mode in the high half.
constexpr std::uint32_t attribute_unix_mode = 0x8000;
constexpr std::uint32_t unix_type_mask = 0xF000, unix_link = 0xA000;

// More coders, streams or blocks than any archive has.
constexpr std::uint64_t most_coders = 4, most_coder_streams = 4, most_streams = 16, most_folders = 1 << 20;

constexpr std::string_view lzma_id("\x03\x01\x01", 3), lzma2_id("\x21", 1), ppmd_id("\x03\x04\x01", 3);
constexpr std::string_view bcj2_id("\x03\x03\x01\x1B", 4);
// Coders whose output is their input's size: copy, delta and the branch
// filters of each processor.
constexpr std::string_view size_keeping[] = {
    std::string_view("\x00", 1), "\x03", "\x03\x03\x01\x03", "\x03\x03\x02\x05", "\x03\x03\x04\x01",
    "\x03\x03\x05\x01",          "\x03\x03\x07\x01", "\x03\x03\x08\x05", "\x04", "\x05", "\x06", "\x07", "\x08", "\x09", "\x0A",
};

// The header's bytes, taken in turn; every read fails past their end.
class cursor {
public:
    explicit cursor(std::string_view bytes) : bytes_(bytes) {}

    bool byte(unsigned char& v)
    {
        if (at_ >= bytes_.size())
            return false;
        v = static_cast<unsigned char>(bytes_[at_++]);
        return true;
    }

    // A NUMBER: the first byte's leading ones count the bytes after it,
    // lowest first; its other bits are the value's highest.
    bool number(std::uint64_t& v)
    {
        unsigned char first;
        if (!byte(first))
            return false;
        int extra = 0;
        while (extra < 8 && (first & (0x80 >> extra)))
            ++extra;
        if (left() < static_cast<std::size_t>(extra))
            return false;
        v = 0;
        for (int i = 0; i < extra; ++i)
            v |= std::uint64_t{static_cast<unsigned char>(bytes_[at_++])} << (8 * i);
        if (extra < 8)
            v |= std::uint64_t{first & (0xFFu >> (extra + 1))} << (8 * extra);
        return true;
    }

    // A NUMBER no greater than most.
    bool count(std::uint64_t& v, std::uint64_t most) { return number(v) && v <= most; }

    bool u32(std::uint32_t& v)
    {
        if (left() < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t{static_cast<unsigned char>(bytes_[at_++])} << (8 * i);
        return true;
    }

    bool take(std::uint64_t size, std::string_view& into)
    {
        if (size > left())
            return false;
        into = bytes_.substr(at_, static_cast<std::size_t>(size));
        at_ += static_cast<std::size_t>(size);
        return true;
    }

    bool skip(std::uint64_t size)
    {
        std::string_view ignored;
        return take(size, ignored);
    }

    std::size_t left() const { return bytes_.size() - at_; }
    std::size_t at() const { return at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

std::uint32_t u32_of(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A vector of count bits, the first the top bit of its first byte.
bool bits(cursor& in, std::uint64_t count, std::vector<bool>& into)
{
    into.assign(static_cast<std::size_t>(count), false);
    unsigned char b = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i % 8 == 0 && !in.byte(b))
            return false;
        into[static_cast<std::size_t>(i)] = (b & (0x80 >> (i % 8))) != 0;
    }
    return true;
}

// A vector of count bits that may say all at once that all are set.
bool defined_bits(cursor& in, std::uint64_t count, std::vector<bool>& into)
{
    unsigned char all;
    if (!in.byte(all))
        return false;
    if (all) {
        into.assign(static_cast<std::size_t>(count), true);
        return true;
    }
    return bits(in, count, into);
}

bool digests(cursor& in, std::uint64_t count, std::vector<bool>& defined)
{
    if (!defined_bits(in, count, defined))
        return false;
    return in.skip(4 * static_cast<std::uint64_t>(std::count(defined.begin(), defined.end(), true)));
}

// What one coder claims to hold: an LZMA's or LZMA2's dictionary, a PPMd's
// model; others hold buffers of a fixed size.
std::optional<std::uint64_t> coder_memory(std::string_view id, std::string_view props)
{
    constexpr std::size_t ppmd_props_size = 5;
    if (id == lzma_id)
        return lzma_memory(props);
    if (id == lzma2_id)
        return props.size() == 1 ? lzma2_memory(static_cast<unsigned char>(props[0])) : std::nullopt;
    if (id == ppmd_id) {
        if (props.size() != ppmd_props_size)
            return std::nullopt;
        return std::uint64_t{u32_of(reinterpret_cast<const unsigned char*>(props.data()) + 1)};
    }
    return std::uint64_t{0};
}

bool keeps_size(std::string_view id)
{
    return std::find(std::begin(size_keeping), std::end(size_keeping), id) != std::end(size_keeping);
}

// A folder as the header describes it, with how many packed streams it
// reads and how many sizes its coders' outputs take.
struct folder_shape {
    seven_zip_folder folder;
    std::uint64_t out_streams = 0;
    std::uint64_t packed_streams = 0;
    std::size_t final_out = 0;
};

bool folder(cursor& in, folder_shape& shape)
{
    std::uint64_t coders;
    if (!in.count(coders, most_coders) || coders == 0)
        return false;
    std::uint64_t ins = 0, outs = 0;
    std::size_t decoders = 0;
    bool bcj2 = false;
    for (std::uint64_t c = 0; c < coders; ++c) {
        unsigned char flags;
        std::string_view id, props;
        if (!in.byte(flags) || (flags & coder_reserved) || !in.take(flags & coder_id_size_mask, id))
            return false;
        std::uint64_t coder_ins = 1, coder_outs = 1;
        if ((flags & coder_complex) &&
            (!in.count(coder_ins, most_coder_streams) || !in.count(coder_outs, most_coder_streams)))
            return false;
        std::uint64_t props_size = 0;
        if ((flags & coder_has_properties) && (!in.number(props_size) || !in.take(props_size, props)))
            return false;
        std::optional<std::uint64_t> memory = coder_memory(id, props);
        if (!memory)
            return false;
        shape.folder.memory += *memory;
        ins += coder_ins;
        outs += coder_outs;
        if (id == bcj2_id)
            bcj2 = true;
        else if (!keeps_size(id))
            ++decoders;
    }
    if (outs == 0 || ins > most_streams || outs > most_streams || ins < outs)
        return false;
    // One decoder, with or without filters; or BCJ2 fed by its decoders.
    // Decoders chained one into another would decode more than the block
    // gives, which its sizes do not tell.
    if (!bcj2 && decoders > 1)
        return false;
    std::vector<bool> bound(static_cast<std::size_t>(outs), false);
    for (std::uint64_t b = 0; b + 1 < outs; ++b) {
        std::uint64_t in_index, out_index;
        if (!in.count(in_index, ins - 1) || !in.count(out_index, outs - 1))
            return false;
        bound[static_cast<std::size_t>(out_index)] = true;
    }
    shape.packed_streams = ins - (outs - 1);
    if (shape.packed_streams > 1)
        for (std::uint64_t p = 0; p < shape.packed_streams; ++p) {
            std::uint64_t index;
            if (!in.count(index, ins - 1))
                return false;
        }
    auto free_out = std::find(bound.begin(), bound.end(), false);
    if (free_out == bound.end())
        return false;
    shape.final_out = static_cast<std::size_t>(free_out - bound.begin());
    shape.out_streams = outs;
    return true;
}

struct streams_info {
    std::uint64_t pack_offset = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<folder_shape> folders;
    // Per folder, whether the header gives its output's CRC, and the sizes
    // of its substreams (the members with data).
    std::vector<bool> folder_crc;
    std::vector<std::vector<std::uint64_t>> substreams;
};

bool pack_info(cursor& in, streams_info& s)
{
    std::uint64_t count;
    if (!in.number(s.pack_offset) || !in.count(count, most_folders * most_streams))
        return false;
    for (;;) {
        unsigned char id;
        if (!in.byte(id))
            return false;
        if (id == k_end)
            return true;
        if (id == k_size) {
            s.pack_sizes.resize(static_cast<std::size_t>(count));
            for (auto& size : s.pack_sizes)
                if (!in.number(size))
                    return false;
        } else if (std::vector<bool> defined; id != k_crc || !digests(in, count, defined)) {
            return false;
        }
    }
}

bool unpack_info(cursor& in, streams_info& s)
{
    unsigned char id, external;
    std::uint64_t count;
    if (!in.byte(id) || id != k_folder || !in.count(count, most_folders) || !in.byte(external) || external)
        return false;
    s.folders.resize(static_cast<std::size_t>(count));
    for (auto& f : s.folders)
        if (!folder(in, f))
            return false;
    if (!in.byte(id) || id != k_unpack_sizes)
        return false;
    for (auto& f : s.folders)
        for (std::uint64_t o = 0; o < f.out_streams; ++o) {
            std::uint64_t size;
            if (!in.number(size))
                return false;
            if (o == f.final_out)
                f.folder.unpack_size = size;
        }
    for (;;) {
        if (!in.byte(id))
            return false;
        if (id == k_end)
            return true;
        if (id != k_crc || !digests(in, count, s.folder_crc))
            return false;
    }
}

bool substreams_info(cursor& in, streams_info& s)
{
    std::vector<std::uint64_t> counts(s.folders.size(), 1);
    unsigned char id;
    if (!in.byte(id))
        return false;
    if (id == k_unpack_streams) {
        for (auto& c : counts)
            if (!in.count(c, most_folders))
                return false;
        if (!in.byte(id))
            return false;
    }
    s.substreams.assign(s.folders.size(), {});
    // The substreams whose CRC the folder's does not give have one each.
    std::uint64_t total = 0, unknown = 0;
    for (std::size_t f = 0; f < s.folders.size(); ++f) {
        total += counts[f];
        if (total > most_folders)
            return false;
        if (counts[f] != 1 || f >= s.folder_crc.size() || !s.folder_crc[f])
            unknown += counts[f];
    }
    const bool sized = id == k_size;
    for (std::size_t f = 0; f < s.folders.size(); ++f) {
        if (counts[f] == 0)
            continue;
        std::uint64_t left = s.folders[f].folder.unpack_size;
        for (std::uint64_t i = 0; i + 1 < counts[f]; ++i) {
            std::uint64_t size;
            if (!sized || !in.number(size) || size > left)
                return false;
            s.substreams[f].push_back(size);
            left -= size;
        }
        s.substreams[f].push_back(left);
    }
    if (sized && !in.byte(id))
        return false;
    for (;;) {
        if (id == k_end)
            return true;
        std::vector<bool> defined;
        if (id != k_crc || !digests(in, unknown, defined) || !in.byte(id))
            return false;
    }
}

bool streams(cursor& in, streams_info& s, bool& substreams_seen)
{
    substreams_seen = false;
    // Each part at most once, in this order.
    unsigned char last = 0;
    for (;;) {
        unsigned char id;
        if (!in.byte(id))
            return false;
        if (id == k_end)
            break;
        if (id <= last)
            return false;
        last = id;
        if (id == k_pack_info) {
            if (!pack_info(in, s))
                return false;
        } else if (id == k_unpack_info) {
            if (!unpack_info(in, s))
                return false;
        } else if (id == k_substreams) {
            if (!substreams_info(in, s))
                return false;
            substreams_seen = true;
        } else {
            return false;
        }
    }
    if (!substreams_seen) {
        s.substreams.assign(s.folders.size(), {});
        for (std::size_t f = 0; f < s.folders.size(); ++f)
            s.substreams[f].push_back(s.folders[f].folder.unpack_size);
    }
    std::uint64_t packed = 0;
    for (const auto& f : s.folders)
        packed += f.packed_streams;
    return packed == s.pack_sizes.size();
}

bool property_list(cursor& in)
{
    for (;;) {
        unsigned char id;
        std::uint64_t size;
        if (!in.byte(id))
            return false;
        if (id == k_end)
            return true;
        if (!in.number(size) || !in.skip(size))
            return false;
    }
}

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
        m.link = (a & attribute_unix_mode) && ((a >> 16) & unix_type_mask) == unix_link;
        if (empty_stream[i])
            continue;
        while (folder < s.substreams.size() && sub == s.substreams[folder].size()) {
            ++folder;
            sub = 0;
            offset = 0;
        }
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
        const std::size_t from = in.at();
        streams_info s;
        bool substreams_seen;
        if (!streams(in, s, substreams_seen) || s.folders.size() != 1 || s.pack_sizes.size() != 1 ||
            s.substreams[0].size() != 1)
            return std::nullopt;
        // Main streams need their substreams told, if only by an empty list.
        std::string described(header.substr(from, in.at() - from));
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
    return std::string{static_cast<char>(k_header), static_cast<char>(k_main_streams)} + packed.streams +
           std::string(files, sizeof files);
}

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
        started = true;
        reach[m.folder] = std::max(reach[m.folder], end);
    }
    seven_zip_cost cost;
    for (std::size_t f = 0; f < reach.size(); ++f)
        if (reach[f] > 0) {
            cost.decoded += reach[f];
            cost.memory += header.folders[f].memory;
        }
    return cost;
}

}  // namespace lumbra
