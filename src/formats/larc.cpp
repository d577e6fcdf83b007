// LArc's methods as LHA archives hold them. -lzs-: a flag bit, then a
// literal in 8 bits or a match in 11 bits of place in a 2 KiB ring and 4
// bits of length (2 to 17). -lz5-: a flag byte for each eight items, low
// bit first, then a literal byte or a match in two bytes: 12 bits of place
// in a 4 KiB ring and 4 bits of length (3 to 18). A place is where in the
// ring the match begins; the ring's writing starts 17 (-lzs-) or 18
// (-lz5-) bytes before its end.
#include <array>
#include <cstdint>

#include "formats/lha_decoders.h"
#include "formats/lzh_huffman.h"
#include "formats/msb_bits.h"

namespace lumbra {
namespace {

constexpr std::size_t lzs_ring_mask = 0x7FF;
constexpr std::size_t lzs_start_gap = 17;
constexpr int lzs_place_bits = 11;
constexpr int lzs_length_bits = 4;
constexpr std::size_t lzs_shortest = 2;

constexpr std::size_t lz5_ring_mask = 0xFFF;
constexpr std::size_t lz5_start_gap = 18;
constexpr unsigned lz5_place_high_mask = 0xF0;
constexpr unsigned lz5_length_mask = 0x0F;
constexpr std::size_t lz5_shortest = 3;

// How far back a match that begins at place in the ring reaches, from the
// byte that is next.
std::size_t ring_distance(std::size_t next, std::size_t place, std::size_t gap, std::size_t mask)
{
    return ((next - place - gap - 1) & mask) + 1;
}

// The -lz5- ring as it starts, by output place modulo 4,096: 18 blanks
// where the writing begins, each byte 13 times, the bytes up, the bytes
// down, 128 zeros and 110 blanks.
const unsigned char* lz5_window()
{
    static const auto window = [] {
        std::array<unsigned char, 4096> w;
        w.fill(' ');
        std::size_t at = lz5_start_gap;
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 13; ++i)
                w[at++] = static_cast<unsigned char>(b);
        for (int b = 0; b < 256; ++b)
            w[at++] = static_cast<unsigned char>(b);
        for (int b = 255; b >= 0; --b)
            w[at++] = static_cast<unsigned char>(b);
        for (int i = 0; i < 128; ++i)
            w[at++] = 0;
        return w;
    }();
    return window.data();
}

}  // namespace

std::optional<std::string> larc_lzs_decode(std::string_view in, std::size_t size)
{
    std::string out;
    out.reserve(size);
    msb_bit_reader bits(in);
    while (out.size() < size) {
        if (bits.read(1)) {
            out += static_cast<char>(bits.read(8));
        } else {
            std::size_t place = bits.read(lzs_place_bits);
            std::size_t length = bits.read(lzs_length_bits) + lzs_shortest;
            lzh_copy(out, ring_distance(out.size(), place, lzs_start_gap, lzs_ring_mask), length, size,
                     lzh_blank_window());
        }
        if (bits.overrun())
            return std::nullopt;
    }
    return out;
}

std::optional<std::string> larc_lz5_decode(std::string_view in, std::size_t size)
{
    std::string out;
    out.reserve(size);
    std::size_t at = 0;
    unsigned flags = 0;
    int flags_left = 0;
    while (out.size() < size) {
        if (flags_left == 0) {
            if (at == in.size())
                return std::nullopt;
            flags = static_cast<unsigned char>(in[at++]);
            flags_left = 8;
        }
        --flags_left;
        const bool literal = flags & 1;
        flags >>= 1;
        if (literal) {
            if (at == in.size())
                return std::nullopt;
            out += in[at++];
            continue;
        }
        if (in.size() - at < 2)
            return std::nullopt;
        unsigned low = static_cast<unsigned char>(in[at]), high = static_cast<unsigned char>(in[at + 1]);
        at += 2;
        std::size_t place = low | (high & lz5_place_high_mask) << 4;
        std::size_t length = (high & lz5_length_mask) + lz5_shortest;
        lzh_copy(out, ring_distance(out.size(), place, lz5_start_gap, lz5_ring_mask), length, size, lz5_window());
    }
    return out;
}

}  // namespace lumbra
