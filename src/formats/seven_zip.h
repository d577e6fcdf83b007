// The header of a 7z archive as pure byte-level functions over the bytes
// given to them: the start header, a header packed into a stream of its own,
// and a plain header's blocks (folders), their coders and members. What they
// tell is what reading a member costs before any of it is decoded: how many
// bytes come before it in its block, and how much memory its coders claim.
// No I/O here; every count and size read is checked against the bytes at hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

constexpr std::size_t seven_zip_start_size = 32;

// Where the start header says the header lies, past the start header.
struct seven_zip_start {
    std::uint64_t header_offset;
    std::uint64_t header_size;
    std::uint32_t header_crc;
};

// The start header from the archive's first 32 bytes: its signature and CRC
// checked. None when they are no 7z start header.
std::optional<seven_zip_start> seven_zip_read_start(std::string_view first);

// The start header of an archive whose header of header_size bytes, of CRC
// header_crc, lies header_offset bytes past it.
std::string seven_zip_make_start(std::uint64_t header_offset, std::uint64_t header_size, std::uint32_t header_crc);

// One block: the sum of what its coders claim to hold while they decode
// (dictionaries, models), and the size of what it decodes to.
struct seven_zip_folder {
    std::uint64_t memory = 0;
    std::uint64_t unpack_size = 0;
};

// A member as its header gives it: its name, whether it is a symbolic
// link (its target is its data), and, when it has data, its block and its
// offset in the block's output.
struct seven_zip_member {
    std::u16string name;
    bool link = false;
    bool has_data = false;
    std::size_t folder = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The member's name is "file_id.diz", in any case.
bool seven_zip_names_diz(const seven_zip_member& member);

struct seven_zip_header {
    std::vector<seven_zip_folder> folders;
    std::vector<seven_zip_member> members;
};

// A header packed into a stream of its own: where its bytes lie past the
// start header, its coders, and the stream's description (which a plain
// header can carry to describe one member holding the unpacked header).
struct seven_zip_packed_header {
    std::uint64_t pack_offset;
    std::uint64_t pack_size;
    seven_zip_folder folder;
    std::string streams;
};

// A plain header (its blocks and first max_members members) or a packed
// one. None when it is neither, does not hold together, or chains coders
// other than one decoder, one with size-keeping filters, or BCJ2's four.
struct seven_zip_read {
    std::optional<seven_zip_header> plain;
    std::optional<seven_zip_packed_header> packed;
};
std::optional<seven_zip_read> seven_zip_read_header(std::string_view header, std::size_t max_members);

// A plain header that describes one member named "h" holding what the
// packed header's stream unpacks to: the stream's own description kept.
std::string seven_zip_header_of_stream(const seven_zip_packed_header& packed);

// The most a reader taking members in turn has decoded, and what its
// coders claim, by the first limit bytes of member index: links before it
// count whole, as does every member of a block once it has been entered.
struct seven_zip_cost {
    std::uint64_t decoded = 0;
    std::uint64_t memory = 0;
};
seven_zip_cost seven_zip_cost_to(const seven_zip_header& header, std::size_t index, std::uint64_t limit);

}  // namespace lumbra
