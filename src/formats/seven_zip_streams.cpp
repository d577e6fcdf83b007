/*
 * Reads the part of a 7z header that tells how its data is packed, and fills a streams_info from
 * it. streams is the driver: it hands one shared cursor to pack_info, unpack_info and
 * substreams_info, each of which reads up to its own end mark, and then checks that their results
 * agree. unpack_info calls folder for each block, where the coders' memory claims are summed and
 * layouts that could hide extra decoding are refused. A false from a step ends the whole read and
 * leaves the streams_info partly filled.
 */
#include <algorithm>

#include "formats/coder_memory.h"
#include "formats/seven_zip_parts.h"

namespace lumbra::seven_zip_parts {
namespace {

// A coder's first byte: the size of its id, whether it has more than one
// stream in or out, whether properties follow; the top bit is reserved.
constexpr unsigned char coder_id_size_mask = 0x0F;
constexpr unsigned char coder_complex = 0x10;
constexpr unsigned char coder_has_properties = 0x20;
constexpr unsigned char coder_reserved = 0x80;

constexpr std::string_view lzma_id("\x03\x01\x01", 3), lzma2_id("\x21", 1), ppmd_id("\x03\x04\x01", 3);
constexpr std::string_view bcj2_id("\x03\x03\x01\x1B", 4);
// Coders whose output is their input's size: copy, delta and the branch
// filters of each processor.
constexpr std::string_view size_keeping[] = {
    std::string_view("\x00", 1), "\x03", "\x03\x03\x01\x03", "\x03\x03\x02\x05", "\x03\x03\x04\x01",
    "\x03\x03\x05\x01",          "\x03\x03\x07\x01", "\x03\x03\x08\x05", "\x04", "\x05", "\x06", "\x07", "\x08", "\x09", "\x0A",
};

}  // namespace

// Lowest byte first, whatever the machine's own order; p must have four readable bytes.
std::uint32_t u32_of(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A vector of count bits, the first the top bit of its first byte.
bool bits(cursor& in, std::uint64_t count, std::vector<bool>& into)
{
    // Sized before a bit is read, so count has to be bounded by the caller; the largest that this
    // file passes is pack_info's 2^24.
    into.assign(static_cast<std::size_t>(count), false);
    unsigned char b = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // A byte is fetched at every eighth bit, so 10 bits take two bytes and the last six bits
        // of the second are ignored.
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

// Learns which of count items have a CRC and steps over the CRCs, four bytes each, without keeping
// their values: three set bits skip 12 bytes.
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
    // The first of the five bytes is passed over; the model's size is the four after it.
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
    // Zero stands for every other id, unknown ones included; none is kept for properties of the
    // wrong form.
    return std::uint64_t{0};
}

// The whole id has to match, so the one-byte entry 03 does not take in LZMA's 03 01 01.
bool keeps_size(std::string_view id)
{
    return std::find(std::begin(size_keeping), std::end(size_keeping), id) != std::end(size_keeping);
}


// Reads the coders, then the pairs that bind an input to an output, then the packed streams'
// indexes. The output that no pair binds is the folder's result.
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
        // Without the flag props stays empty, which coder_memory refuses for LZMA2 and PPMd.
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
    // One output at least, and no fewer inputs than outputs, keep the subtractions below from
    // wrapping and leave at least one packed stream.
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
    // Inputs not bound to an output are fed from the archive. BCJ2 with four inputs and one
    // output, beside three plain decoders, has 7 inputs and 4 outputs: three pairs, so 7 - 3 = 4
    // packed streams.
    shape.packed_streams = ins - (outs - 1);
    // A lone packed stream has no index written. The indexes are only checked for range.
    if (shape.packed_streams > 1)
        for (std::uint64_t p = 0; p < shape.packed_streams; ++p) {
            std::uint64_t index;
            if (!in.count(index, ins - 1))
                return false;
        }
    // outs - 1 pairs mark at most outs - 1 outputs, so one stays free; if pairs repeat an output,
    // the first free one is taken.
    auto free_out = std::find(bound.begin(), bound.end(), false);
    if (free_out == bound.end())
        return false;
    shape.final_out = static_cast<std::size_t>(free_out - bound.begin());
    shape.out_streams = outs;
    return true;
}


// Without a size property pack_sizes stays empty, which the final count in streams then holds
// against the folders' needs.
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
    // A nonzero external byte would put the folders' description elsewhere, so it is refused.
    if (!in.byte(id) || id != k_folder || !in.count(count, most_folders) || !in.byte(external) || external)
        return false;
    s.folders.resize(static_cast<std::size_t>(count));
    for (auto& f : s.folders)
        if (!folder(in, f))
            return false;
    if (!in.byte(id) || id != k_unpack_sizes)
        return false;
    // Sizes come for every coder output, folder by folder; all are read to keep the cursor in
    // step, but only the final output's is kept.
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
        // With no CRC property folder_crc stays empty, so its readers have to check its length.
        if (id != k_crc || !digests(in, count, s.folder_crc))
            return false;
    }
}

bool substreams_info(cursor& in, streams_info& s)
{
    // One member per folder unless the header says otherwise.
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
        // Tested at each addition, so the total cannot overflow and the size lists below stay
        // bounded.
        if (total > most_folders)
            return false;
        if (counts[f] != 1 || f >= s.folder_crc.size() || !s.folder_crc[f])
            unknown += counts[f];
    }
    const bool sized = id == k_size;
    for (std::size_t f = 0; f < s.folders.size(); ++f) {
        if (counts[f] == 0)
            continue;
        // The last size is not written but is what remains: a folder of 100 bytes with three
        // members and sizes 30 and 50 gives the last one 20. Refusing a size above left keeps the
        // subtraction from wrapping.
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
    // After a size list the next id is still unread; otherwise id already holds it.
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
        // The ids rise from 0x06 to 0x08, so folders cannot arrive after the substreams that split
        // them.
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
    // With no substreams part each folder is a single member of its full size.
    if (!substreams_seen) {
        s.substreams.assign(s.folders.size(), {});
        for (std::size_t f = 0; f < s.folders.size(); ++f)
            s.substreams[f].push_back(s.folders[f].folder.unpack_size);
    }
    // Dealing out pack_sizes folder by folder has to use up the list exactly.
    std::uint64_t packed = 0;
    for (const auto& f : s.folders)
        packed += f.packed_streams;
    return packed == s.pack_sizes.size();
}

// Each property gives its size after its id, so unknown ones can be stepped over.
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

}  // namespace lumbra::seven_zip_parts
