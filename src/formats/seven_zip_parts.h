// The parts of a 7z header that its two files share: the property ids,
// the cursor over the header's bytes, and the streams the header
// describes (seven_zip_streams.cpp reads them, seven_zip.cpp the rest).
// Private to the 7z reader. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/seven_zip.h"

namespace lumbra::seven_zip_parts {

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

// More coders, streams or blocks than any archive has.
constexpr std::uint64_t most_coders = 4, most_coder_streams = 4, most_streams = 16, most_folders = 1 << 20;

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

// A folder as the header describes it, with how many packed streams it
// reads and how many sizes its coders' outputs take.
struct folder_shape {
    seven_zip_folder folder;
    std::uint64_t out_streams = 0;
    std::uint64_t packed_streams = 0;
    std::size_t final_out = 0;
};

struct streams_info {
    std::uint64_t pack_offset = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<folder_shape> folders;
    // Per folder, whether the header gives its output's CRC, and the sizes
    // of its substreams (the members with data).
    std::vector<bool> folder_crc;
    std::vector<std::vector<std::uint64_t>> substreams;
};

std::uint32_t u32_of(const unsigned char* p);
// count bits, highest first.
bool bits(cursor& in, std::uint64_t count, std::vector<bool>& into);
// Whether bits say a set of count things: all of them, or as the bits give.
bool defined_bits(cursor& in, std::uint64_t count, std::vector<bool>& into);
// The streams of the header, the main ones or the additional ones.
bool streams(cursor& in, streams_info& s, bool& substreams_seen);
// A list of properties of no interest, to its end mark.
bool property_list(cursor& in);

}  // namespace lumbra::seven_zip_parts
