/*
 * Builds canonical prefix codes from code lengths, decodes with them, and expands matches against
 * earlier output. build derives two lookups from the same counts: a 1,024-entry table for codes up
 * to 10 bits, which decode tries first, and the sorted symbols that decode_long searches for
 * longer codes. A build that fails may leave the object half rewritten, so decode only after one
 * that succeeded, or after single.
 */
#include "formats/lzh_huffman.h"

#include <algorithm>

namespace lumbra {

bool lzh_code::build(const std::uint8_t* lengths, int count)
{
    if (count < 0 || count > most_symbols)
        return false;
    single_ = -1;
    counts_.fill(0);
    for (int s = 0; s < count; ++s) {
        if (lengths[s] > longest)
            return false;
        ++counts_[lengths[s]];
    }
    // Complete: the codes of each length fill the code space exactly.
    std::uint32_t space = 0;
    for (int len = 1; len <= longest; ++len)
        space += std::uint32_t{counts_[len]} << (longest - len);
    // Lengths 1, 2 and 2 give 32768 + 16384 + 16384 = 65536, a full space. All-zero lengths give 0
    // and fail.
    if (space != std::uint32_t{1} << longest)
        return false;

    std::array<std::uint16_t, longest + 2> offsets{};
    for (int len = 1; len <= longest; ++len)
        offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + counts_[len]);
    for (int s = 0; s < count; ++s)
        if (lengths[s])
            sorted_[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);

    root_.fill(0);
    std::uint32_t code = 0;
    int at = 0;
    for (int len = 1; len <= longest; ++len) {
        for (int i = 0; i < counts_[len]; ++i, ++at, ++code) {
            if (len > root_bits)
                continue;
            std::uint32_t first = code << (root_bits - len), n = std::uint32_t{1} << (root_bits - len);
            // With 3 bits, code 6 fills the 128 entries from 768 on, so whatever 7 bits follow it,
            // one lookup finds it.
            auto entry = static_cast<std::uint16_t>(sorted_[at] << entry_symbol_shift | len);
            std::fill(root_.begin() + first, root_.begin() + first + n, entry);
        }
        code <<= 1;
    }
    return true;
}

void lzh_code::single(int symbol)
{
    // Empty entries have length 0, which sends decode on to single_ without taking a bit.
    root_.fill(0);
    single_ = symbol;
}

int lzh_code::decode_long(msb_bit_reader& bits) const
{
    const unsigned word = bits.peek(longest);
    unsigned code = 0, first = 0;
    int index = 0;
    for (int len = 1; len <= longest; ++len) {
        code |= (word >> (longest - len)) & 1;
        unsigned n = counts_[len];
        // Codes below first + n were ruled out at the previous length, so code is at least first
        // and the unsigned difference cannot wrap.
        if (code - first < n) {
            bits.skip(len);
            return sorted_[index + static_cast<int>(code - first)];
        }
        index += static_cast<int>(n);
        first = (first + n) << 1;
        code <<= 1;
    }
    // Not reached: a complete code gives every word a symbol.
    return 0;
}

bool lzh_copy(std::string& out, std::size_t distance, std::size_t length, std::size_t size,
              const unsigned char* before)
{
    constexpr std::size_t window_mask = 0xFFF;
    // Needs out.size() <= size, or the subtraction wraps.
    length = std::min(length, size - out.size());
    if (distance > out.size()) {
        if (!before)
            return false;
        while (length && distance > out.size()) {
            out += static_cast<char>(before[(out.size() - distance) & window_mask]);
            --length;
        }
        if (!length)
            return true;
    }
    std::size_t from = out.size() - distance;
    if (distance >= length) {
        out.append(out, from, length);
        return true;
    }
    // The match overlaps its own output, so bytes must be appended singly: "ab" with distance 2
    // and length 5 adds "ababa".
    for (; length; --length)
        out += out[from++];
    return true;
}

const unsigned char* lzh_blank_window()
{
    static const auto window = [] {
        std::array<unsigned char, 4096> w;
        w.fill(' ');
        return w;
    }();
    return window.data();
}

}  // namespace lumbra
