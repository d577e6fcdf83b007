/*
 * Expands a member's data by the method its header names. arc_method_of turns the header's raw
 * byte into an arc_method, and arc_expand picks the decoder for it. Stored data is cut out
 * directly, packed and squeezed data are decoded here, and the LZW methods go to the expanders
 * declared in arc_decode_parts.h. The packed and squeezed paths write through an arc_out, which
 * takes no more than size bytes and gives none when fewer came.
 */
#include "formats/arc_decode.h"

#include <array>
#include <cstdint>

#include "formats/arc_decode_parts.h"
#include "formats/zip_bits.h"

namespace lumbra {
namespace arc_parts {
namespace {

// ---- Squeezing: Huffman over packed bytes --------------------------------

// The tree: a count of nodes (16 bits), then each node's two children
// (16 bits each, signed): a node's number, or -(value + 1) for a leaf.
constexpr std::size_t most_nodes = 256;
constexpr std::size_t tree_count_size = 2, node_size = 4;
// The leaf value that ends the data.
constexpr int squeeze_end = 256;

}  // namespace

std::optional<std::string> unsqueeze(std::string_view in, std::size_t size)
{
    if (in.size() < tree_count_size)
        return std::nullopt;
    auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(in[at])); };
    const std::size_t nodes = byte(0) | byte(1) << 8;
    // Two bytes can count up to 65535 nodes, so the count is held against both the array and the
    // bytes at hand before a node is read.
    if (nodes > most_nodes || in.size() - tree_count_size < nodes * node_size)
        return std::nullopt;
    std::array<std::array<int, 2>, most_nodes> child{};
    for (std::size_t n = 0; n < nodes; ++n)
        for (std::size_t side = 0; side < 2; ++side) {
            const std::size_t at = tree_count_size + n * node_size + side * 2;
            // The step through int16_t gives the sign: bytes FF FE make 0xFEFF, which is -257, the
            // leaf 256 that ends the data.
            const int value = static_cast<std::int16_t>(static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8));
            // A child outside the tree, or a leaf of no value.
            if (value >= 0 ? static_cast<std::size_t>(value) >= nodes : -(value + 1) > squeeze_end)
                return std::nullopt;
            child[n][side] = value;
        }
    arc_out out(size, true);
    // Without nodes there is no root to start from; nothing is put, and result() succeeds only for
    // a size of 0.
    if (nodes > 0) {
        zip_bit_reader bits(in.substr(tree_count_size + nodes * node_size));
        int node = 0;
        unsigned bit = 0;
        // A child may point back to an earlier node, but each turn uses up a bit, so the loop ends
        // with the input at the latest.
        while (!out.full() && bits.read(1, bit)) {
            const int next = child[static_cast<std::size_t>(node)][bit];
            if (next >= 0) {
                node = next;
                continue;
            }
            if (-(next + 1) == squeeze_end)
                break;
            out.put(static_cast<unsigned char>(-(next + 1)));
            node = 0;
        }
    }
    return out.result();
}

}  // namespace arc_parts

std::optional<arc_method> arc_method_of(unsigned char byte)
{
    // The enumerators run from 1 to 9 without a gap, so the two ends are enough to make the cast
    // below name a real method.
    if (byte < static_cast<unsigned char>(arc_method::stored_old) ||
        byte > static_cast<unsigned char>(arc_method::squashed))
        return std::nullopt;
    return static_cast<arc_method>(byte);
}

std::optional<std::string> arc_expand(arc_method method, std::string_view in, std::size_t size)
{
    switch (method) {
    case arc_method::stored_old:
    case arc_method::stored:
        if (in.size() < size)
            return std::nullopt;
        return std::string(in.substr(0, size));
    case arc_method::packed: {
        arc_parts::arc_out out(size, true);
        for (std::size_t i = 0; i < in.size() && !out.full(); ++i)
            out.put(static_cast<unsigned char>(in[i]));
        return out.result();
    }
    case arc_method::squeezed:
        return arc_parts::unsqueeze(in, size);
    case arc_method::crunched_old:
        return arc_parts::uncrunch_hashed(in, size, false, false);
    case arc_method::crunched_old_packed:
        return arc_parts::uncrunch_hashed(in, size, true, false);
    case arc_method::crunched_fast_hash:
        return arc_parts::uncrunch_hashed(in, size, true, true);
    case arc_method::crunched:
        // The first byte gives the most bits of a code, 12 as ARC wrote it.
        if (in.empty() || static_cast<unsigned char>(in[0]) != arc_parts::crunch_bits)
            return std::nullopt;
        return arc_parts::uncrunch_dynamic(in.substr(1), size, true, arc_parts::crunch_bits);
    case arc_method::squashed:
        return arc_parts::uncrunch_dynamic(in, size, false, arc_parts::squash_bits);
    }
    return std::nullopt;
}

}  // namespace lumbra
