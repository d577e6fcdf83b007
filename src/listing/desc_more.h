// The continuation lines of the descriptions of the directory being
// listed, packed one after another into blocks of their own: each is its
// length (1 to 44) and its text. The lines of one entry stand together in
// the order of the file and end with a zero; a line that would not fit in
// the rest of a block is put at the start of the next one, and the byte
// more_next_block says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "listing/desc_blocks.h"

namespace lumbra {

class desc_more_store {
public:
    static constexpr std::size_t block_size = desc_blocks::block_size;
    static constexpr std::size_t max_blocks = UINT32_MAX / block_size;
    static constexpr unsigned char end_of_lines = 0;
    static constexpr unsigned char more_next_block = 0xFF;

    // Starts the lines of an entry with its first line; the place of its
    // lines, or none when no memory is left.
    std::optional<std::uint32_t> start(std::string_view text);

    // Adds a line to the lines started last: it takes the place of their
    // end mark. False when no memory is left.
    bool add(std::string_view text);

    // The lines that begin at a place, in order.
    template <class Take>
    void each(std::uint32_t at, Take&& take) const
    {
        std::size_t block = at / block_size, offset = at % block_size;
        for (;;) {
            const unsigned char* p = blocks_.block(block) + offset;
            if (*p == end_of_lines)
                return;
            if (*p == more_next_block) {
                ++block;
                offset = 0;
                continue;
            }
            take(std::string_view(reinterpret_cast<const char*>(p + 1), *p));
            offset += 1 + *p;
        }
    }

private:
    // used (the bytes of the current block in use) does not count the end
    // mark of the open lines.
    desc_blocks blocks_{max_blocks};
    bool open_ = false;  // lines were started and may still grow
};

}  // namespace lumbra
