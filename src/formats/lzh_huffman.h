// The prefix codes of the LZH family (LHarc, LHA, ARJ): a code is given by
// the length of each symbol's code, and codes are handed out shortest
// first, in the order of the symbols within a length. Built with every
// bound checked, read through the MSB-first bit reader. No I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/msb_bits.h"

namespace lumbra {

// The compressed bytes read for limit bytes of a member: no LZH method
// spends over 2 bytes a byte nor 2 KiB of tables a block, so an archiver's
// data never reaches past this.
constexpr std::size_t lzh_data_read(std::size_t limit) { return (std::size_t{64} << 10) + 8 * limit; }

class lzh_code {
public:
    static constexpr int most_symbols = 512;
    static constexpr int longest = 16;

    // The code of count symbols (at most 512) from their code lengths (0:
    // not coded). False when a length passes 16 or the lengths do not make
    // a complete prefix code: too many codes, or too few.
    bool build(const std::uint8_t* lengths, int count);

    // The code of one symbol, which takes no bits at all.
    void single(int symbol);

    // The next symbol. Bits past the end of the data read as zeros (the
    // reader notes it); a built code always gives a symbol.
    int decode(msb_bit_reader& bits) const
    {
        std::uint16_t e = root_[bits.peek(root_bits)];
        if (e & entry_length_mask) {
            bits.skip(e & entry_length_mask);
            return e >> entry_symbol_shift;
        }
        if (single_ >= 0)
            return single_;
        return decode_long(bits);
    }

private:
    static constexpr int root_bits = 10;
    static constexpr std::uint16_t entry_length_mask = 0x1F;
    static constexpr int entry_symbol_shift = 5;

    int decode_long(msb_bit_reader& bits) const;

    // Symbol and length of the code each root_bits-bit prefix begins;
    // length 0 for a prefix of a longer code.
    std::array<std::uint16_t, 1 << root_bits> root_{};
    // Codes of each length, and the symbols in the order of their codes.
    std::array<std::uint16_t, longest + 1> counts_{};
    std::array<std::uint16_t, most_symbols> sorted_{};
    int single_ = -1;
};

// Appends length bytes from distance (1 or more) back in out, up to size
// bytes of out; before the first byte it reads the 4,096-byte window before
// (by place modulo 4,096). False when it reaches back and before is null.
bool lzh_copy(std::string& out, std::size_t distance, std::size_t length, std::size_t size,
              const unsigned char* before);

// A window of 4,096 blanks: how LHarc's and LArc's windows start out.
const unsigned char* lzh_blank_window();

}  // namespace lumbra
