#include "formats/lzh_static.h"

#include <array>
#include <cstdint>

#include "formats/lzh_huffman.h"
#include "formats/msb_bits.h"

namespace lumbra {
namespace {

// Literals 0-255, then match lengths 3 to 256.
constexpr int literal_codes = 510;
constexpr int literal_count_bits = 9;
constexpr int first_length_code = 256;
constexpr int shortest_match = 3;
// The code of the code lengths: 19 symbols, counted in 5 bits; after the
// third length 2 bits give a run of zero lengths.
constexpr int length_codes = 19;
constexpr int length_count_bits = 5;
constexpr int length_zeros_after = 3;
constexpr int block_size_bits = 16;
// A length of 7 is followed by ones, each adding one, and a zero.
constexpr int length_escape = 7;
constexpr int escape_bits = 3;

class block_reader {
public:
    block_reader(std::string_view in, const lzh_static_method& method) : bits_(in), method_(method) {}

    // The codes of the next block; false when they are damaged.
    bool start_block(unsigned& symbols)
    {
        symbols = bits_.read(block_size_bits);
        return symbols != 0 && read_lengths_code(length_codes, length_count_bits, length_zeros_after, lengths_code_) &&
               read_literal_code() &&
               read_lengths_code(method_.distance_codes, method_.distance_count_bits, -1, distance_code_);
    }

    int literal() { return literal_code_.decode(bits_); }

    std::size_t distance()
    {
        int d = distance_code_.decode(bits_);
        if (d <= 1)
            return static_cast<std::size_t>(d) + 1;
        return (std::size_t{1} << (d - 1)) + bits_.read(d - 1) + 1;
    }

    bool overrun() const { return bits_.overrun(); }

private:
    // The code of the code lengths, or of the distances: count symbols, a
    // length each in 3 bits or more.
    bool read_lengths_code(int count, int count_bits, int zeros_after, lzh_code& code)
    {
        int n = static_cast<int>(bits_.read(count_bits));
        if (n == 0) {
            int symbol = static_cast<int>(bits_.read(count_bits));
            if (symbol >= count)
                return false;
            code.single(symbol);
            return true;
        }
        if (n > count)
            return false;
        std::array<std::uint8_t, lzh_code::most_symbols> lengths{};
        int i = 0;
        while (i < n) {
            int len = static_cast<int>(bits_.peek(escape_bits));
            if (len == length_escape) {
                // Ones after the first three bits: at most 13 fit in the 16
                // looked at, and a length past 16 is damage anyway.
                unsigned word = bits_.peek(lzh_code::longest);
                for (unsigned mask = 1u << (lzh_code::longest - escape_bits - 1); mask && (word & mask); mask >>= 1)
                    ++len;
                if (len > lzh_code::longest)
                    return false;
                bits_.skip(len - escape_bits);
            } else {
                bits_.skip(escape_bits);
            }
            lengths[i++] = static_cast<std::uint8_t>(len);
            if (i == zeros_after) {
                int zeros = static_cast<int>(bits_.read(2));
                if (i + zeros > count)
                    return false;
                i += zeros;
            }
        }
        return code.build(lengths.data(), count);
    }

    bool read_literal_code()
    {
        int n = static_cast<int>(bits_.read(literal_count_bits));
        if (n == 0) {
            int symbol = static_cast<int>(bits_.read(literal_count_bits));
            if (symbol >= literal_codes)
                return false;
            literal_code_.single(symbol);
            return true;
        }
        if (n > literal_codes)
            return false;
        std::array<std::uint8_t, lzh_code::most_symbols> lengths{};
        int i = 0;
        while (i < n) {
            int c = lengths_code_.decode(bits_);
            if (c > 2) {
                lengths[i++] = static_cast<std::uint8_t>(c - 2);
                continue;
            }
            // A run of zero lengths: 1, 3 to 18, or 20 to 531 of them.
            int zeros = c == 0 ? 1 : c == 1 ? static_cast<int>(bits_.read(4)) + 3
                                            : static_cast<int>(bits_.read(literal_count_bits)) + 20;
            if (i + zeros > literal_codes)
                return false;
            i += zeros;
        }
        return literal_code_.build(lengths.data(), literal_codes);
    }

    msb_bit_reader bits_;
    const lzh_static_method& method_;
    lzh_code lengths_code_, literal_code_, distance_code_;
};

}  // namespace

std::optional<std::string> lzh_static_decode(std::string_view in, const lzh_static_method& method, std::size_t size)
{
    std::string out;
    out.reserve(size);
    block_reader block(in, method);
    unsigned symbols = 0;
    while (out.size() < size) {
        if (symbols == 0 && !block.start_block(symbols))
            return std::nullopt;
        --symbols;
        int c = block.literal();
        if (c < first_length_code) {
            out += static_cast<char>(c);
        } else {
            std::size_t length = static_cast<std::size_t>(c) - first_length_code + shortest_match;
            std::size_t distance = block.distance();
            if (distance > method.window || !lzh_copy(out, distance, length, size, nullptr))
                return std::nullopt;
        }
        if (block.overrun())
            return std::nullopt;
    }
    return out;
}

}  // namespace lumbra
