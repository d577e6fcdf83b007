#include "formats/zip_implode.h"

#include <algorithm>
#include <array>

#include "formats/zip_bits.h"

namespace lumbra {
namespace {

// Room made at first for the expanded bytes: what a description keeps.
constexpr std::size_t first_room = 4096;

constexpr int longest_code = 16;
constexpr unsigned literal_values = 256;
constexpr unsigned length_values = 64;
constexpr unsigned distance_values = 64;
// A stored tree: a byte giving its byte count less one, then bytes whose
// high nibble is a run of values less one and low nibble their code length
// less one.
constexpr unsigned char run_mask = 0xF0;
constexpr int run_shift = 4;
constexpr unsigned char length_mask = 0x0F;
// The length value that is followed by a byte more of length.
constexpr unsigned longest_length_value = 63;

// A Shannon-Fano tree as a canonical code: the codes of one length are
// consecutive, the longest codes come first from 0, and within a length
// the higher values have the lower codes. Codes are read first bit first.
struct sf_tree {
    // The codes of up to 8 bits, found at once from the next 8 bits.
    static constexpr int quick_bits = 8;
    struct quick_entry {
        std::uint16_t value;
        std::uint8_t length;  // 0: a longer code
    };
    std::array<quick_entry, 1u << quick_bits> quick{};
    std::array<std::uint32_t, longest_code + 1> first{};
    std::array<std::uint16_t, longest_code + 1> count{};
    std::array<std::uint16_t, longest_code + 1> start{};
    std::array<std::uint16_t, literal_values> values{};

    // Reads the stored tree of values values from the front of in, which it
    // moves past it. False when the tree is damaged.
    bool read(std::string_view& in, unsigned n)
    {
        if (in.empty())
            return false;
        std::size_t bytes = static_cast<unsigned char>(in[0]) + std::size_t{1};
        if (in.size() < bytes + 1)
            return false;
        std::array<unsigned char, literal_values> lengths{};
        unsigned filled = 0;
        for (std::size_t i = 1; i <= bytes; ++i) {
            auto b = static_cast<unsigned char>(in[i]);
            unsigned run = ((b & run_mask) >> run_shift) + 1u;
            if (run > n - filled)
                return false;
            for (unsigned k = 0; k < run; ++k)
                lengths[filled++] = static_cast<unsigned char>((b & length_mask) + 1);
        }
        in.remove_prefix(bytes + 1);
        if (filled != n)
            return false;

        // Every value has a code; together they fill the code space exactly.
        std::uint32_t space = 0;
        for (unsigned v = 0; v < n; ++v)
            space += std::uint32_t{1} << (longest_code - lengths[v]);
        if (space != std::uint32_t{1} << longest_code)
            return false;

        std::uint32_t code = 0;
        std::uint16_t k = 0;
        for (int len = longest_code; len >= 1; --len) {
            first[len] = code >> (longest_code - len);
            start[len] = k;
            for (unsigned v = n; v-- > 0;)
                if (lengths[v] == len) {
                    values[k++] = static_cast<std::uint16_t>(v);
                    code += std::uint32_t{1} << (longest_code - len);
                }
            count[len] = static_cast<std::uint16_t>(k - start[len]);
        }
        for (int len = 1; len <= quick_bits; ++len)
            for (unsigned i = 0; i < count[len]; ++i) {
                // The code's first bit is read first: the lowest of the next bits.
                unsigned value = first[len] + i, read = 0;
                for (int b = 0; b < len; ++b)
                    read |= ((value >> (len - 1 - b)) & 1u) << b;
                for (unsigned rest = 0; rest < (1u << (quick_bits - len)); ++rest)
                    quick[read | (rest << len)] = {values[start[len] + i], static_cast<std::uint8_t>(len)};
            }
        return true;
    }

    bool decode(zip_bit_reader& bits, unsigned& value) const
    {
        int real;
        const quick_entry& q = quick[bits.peek(quick_bits, real)];
        if (q.length != 0 && q.length <= real) {
            bits.skip(q.length);
            value = q.value;
            return true;
        }
        std::uint32_t code = 0;
        for (int len = 1; len <= longest_code; ++len) {
            unsigned bit;
            if (!bits.read(1, bit))
                return false;
            code = (code << 1) | bit;
            if (code - first[len] < count[len]) {
                value = values[start[len] + (code - first[len])];
                return true;
            }
        }
        return false;
    }
};

}  // namespace

std::optional<std::string> explode(std::string_view in, std::uint16_t flags, std::size_t size)
{
    const bool literal_tree = (flags & implode_literal_tree) != 0;
    const int distance_low_bits = (flags & implode_8k_window) ? 7 : 6;
    const unsigned shortest_match = literal_tree ? 3 : 2;

    sf_tree literals, lengths, distances;
    if (literal_tree && !literals.read(in, literal_values))
        return std::nullopt;
    if (!lengths.read(in, length_values) || !distances.read(in, distance_values))
        return std::nullopt;

    zip_bit_reader bits(in);
    std::string out;
    // Room is made as the bytes come: a claimed size is not trusted.
    out.reserve(std::min(size, first_room));
    while (out.size() < size) {
        unsigned is_literal;
        if (!bits.read(1, is_literal))
            return std::nullopt;
        if (is_literal) {
            unsigned byte;
            if (!(literal_tree ? literals.decode(bits, byte) : bits.read(8, byte)))
                return std::nullopt;
            out += static_cast<char>(byte);
            continue;
        }
        unsigned low, high, length, more = 0;
        if (!bits.read(distance_low_bits, low) || !distances.decode(bits, high) || !lengths.decode(bits, length))
            return std::nullopt;
        if (length == longest_length_value && !bits.read(8, more))
            return std::nullopt;
        std::size_t back = ((std::size_t{high} << distance_low_bits) | low) + 1;
        std::size_t count = length + shortest_match + more;
        for (; count > 0 && out.size() < size; --count)
            out += out.size() >= back ? out[out.size() - back] : '\0';
    }
    return out;
}

}  // namespace lumbra
