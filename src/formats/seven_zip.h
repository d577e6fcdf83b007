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

// A member as its header gives it: its name, whether its type says it is a
// symbolic link (a reader takes a link's target from its data as it passes
// it), and, when it has data, its block and where in the block's output its
// bytes begin.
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

// A header packed into a stream of its own: where its packed bytes lie
// (past the start header), what it unpacks to, what its coders claim, and
// the bytes of the stream's description, which a plain header can carry as
// its own to describe one member that holds the unpacked header.
struct seven_zip_packed_header {
    std::uint64_t pack_offset;
    std::uint64_t pack_size;
    seven_zip_folder folder;
    std::string streams;
};

// Of a header's bytes: a plain header (its blocks, and the first
// max_members of its members), or a packed one. None when they are neither, when
// they do not hold together, or when a block chains coders in a way that is
// neither one decoder, one decoder with filters that keep the size, nor the
// four coders of BCJ2.
struct seven_zip_read {
    std::optional<seven_zip_header> plain;
    std::optional<seven_zip_packed_header> packed;
};
std::optional<seven_zip_read> seven_zip_read_header(std::string_view header, std::size_t max_members);

// A plain header that describes one member named "h" holding what the
// packed header's stream unpacks to: the stream's own description kept.
std::string seven_zip_header_of_stream(const seven_zip_packed_header& packed);

// What a reader that takes the members in turn has decoded, at most, and
// what its coders claim, when it has read the first limit bytes of member
// index: every link before it is read whole, and once anything of a block
// is read every member passed after it is counted as decoded.
struct seven_zip_cost {
    std::uint64_t decoded = 0;
    std::uint64_t memory = 0;
};
seven_zip_cost seven_zip_cost_to(const seven_zip_header& header, std::size_t index, std::uint64_t limit);

}  // namespace lumbra
