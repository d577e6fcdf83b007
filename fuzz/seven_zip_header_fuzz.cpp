// A 7z header's bytes, plain or packed. Whatever they say, each member with
// data lies inside its block's output, and what reading any member costs
// counts no more than the blocks it touches decode to.
#include <string_view>

#include "formats/seven_zip.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto read = lumbra::seven_zip_read_header(in, 1000);
    if (!read)
        return 0;
    if (read->packed) {
        fuzz::check(!lumbra::seven_zip_header_of_stream(*read->packed).empty(), "a header for the stream");
        return 0;
    }
    const lumbra::seven_zip_header& h = *read->plain;
    std::uint64_t total = 0;
    for (const auto& f : h.folders)
        total += f.unpack_size;
    for (std::size_t i = 0; i < h.members.size(); ++i) {
        const auto& m = h.members[i];
        if (!m.has_data)
            continue;
        fuzz::check(m.folder < h.folders.size(), "a member's block is one of the blocks");
        fuzz::check(m.offset <= h.folders[m.folder].unpack_size &&
                        m.size <= h.folders[m.folder].unpack_size - m.offset,
                    "a member lies inside its block's output");
        fuzz::check(lumbra::seven_zip_cost_to(h, i, 4096).decoded <= total, "no more decoded than the blocks hold");
    }
    return 0;
}
