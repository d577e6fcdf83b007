// -lh1-: LZSS over a 4 KiB window. Literals and match lengths (3 to 60)
// share one code of 314 symbols, a Huffman tree that adapts as symbols are
// decoded: each decoded symbol's count goes up along its path, and a node
// that outgrows its neighbour changes place with the last node of its
// count. When the root's count reaches 32,768 every count is halved and
// the tree built again. A distance takes a fixed code of its top 6 bits,
// then 6 bits plain.
#include <array>
#include <cstdint>

#include "formats/lha_decoders.h"
#include "formats/lzh_huffman.h"
#include "formats/msb_bits.h"

namespace lumbra {
namespace {

constexpr int shortest_match = 3;
constexpr int longest_match = 60;
constexpr int symbols = 256 + longest_match - shortest_match + 1;  // 314
constexpr int nodes = 2 * symbols - 1;                             // 627
constexpr int root = nodes - 1;
constexpr std::uint32_t most_count = 0x8000;
// A count above any, past the last node: it stops the search for a place.
constexpr std::uint32_t stop_count = 0xFFFF;
constexpr int distance_low_bits = 6;
constexpr int distance_top_codes = 64;

// Children of an inner node are son and son + 1; a son of nodes or more
// is the leaf of symbol son - nodes.
class adaptive_tree {
public:
    adaptive_tree()
    {
        for (int i = 0; i < symbols; ++i) {
            count_[i] = 1;
            son_[i] = i + nodes;
            parent_[i + nodes] = i;
        }
        for (int i = 0, j = symbols; j <= root; i += 2, ++j) {
            count_[j] = count_[i] + count_[i + 1];
            son_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        count_[nodes] = stop_count;
        parent_[root] = 0;
    }

    int decode(msb_bit_reader& bits)
    {
        int c = son_[root];
        while (c < nodes)
            c = son_[c + static_cast<int>(bits.read(1))];
        c -= nodes;
        update(c);
        return c;
    }

private:
    void update(int symbol)
    {
        if (count_[root] == most_count)
            rebuild();
        int c = parent_[symbol + nodes];
        do {
            std::uint32_t k = ++count_[c];
            // Out of order: this node goes after the last of the counts
            // it passed.
            int l = c + 1;
            if (k > count_[l]) {
                while (k > count_[++l]) {
                }
                --l;
                count_[c] = count_[l];
                count_[l] = k;
                int i = son_[c];
                parent_[i] = l;
                if (i < nodes)
                    parent_[i + 1] = l;
                int j = son_[l];
                son_[l] = i;
                parent_[j] = c;
                if (j < nodes)
                    parent_[j + 1] = c;
                son_[c] = j;
                c = l;
            }
            c = parent_[c];
        } while (c != 0);
    }

    void rebuild()
    {
        // The leaves to the front, their counts halved, rounding up.
        int j = 0;
        for (int i = 0; i < nodes; ++i) {
            if (son_[i] >= nodes) {
                count_[j] = (count_[i] + 1) / 2;
                son_[j] = son_[i];
                ++j;
            }
        }
        // Inner nodes: each joins the next two, put where its count keeps
        // the counts in order.
        for (int i = 0, n = symbols; n < nodes; i += 2, ++n) {
            std::uint32_t f = count_[i] + count_[i + 1];
            int k = n - 1;
            while (f < count_[k])
                --k;
            ++k;
            for (int m = n; m > k; --m) {
                count_[m] = count_[m - 1];
                son_[m] = son_[m - 1];
            }
            count_[k] = f;
            son_[k] = i;
        }
        for (int i = 0; i < nodes; ++i) {
            int k = son_[i];
            parent_[k] = i;
            if (k < nodes)
                parent_[k + 1] = i;
        }
    }

    std::array<std::uint32_t, nodes + 1> count_{};
    std::array<int, nodes> son_{};
    std::array<int, nodes + symbols> parent_{};
};

// The fixed code of a distance's top 6 bits: 1 code of 3 bits, 3 of 4,
// 8 of 5, 12 of 6, 24 of 7 and 16 of 8, in the order of the values.
const lzh_code& distance_top_code()
{
    static const lzh_code code = [] {
        constexpr int per_length[] = {1, 3, 8, 12, 24, 16};
        std::array<std::uint8_t, distance_top_codes> lengths{};
        int v = 0;
        for (int len = 0; len < 6; ++len)
            for (int i = 0; i < per_length[len]; ++i)
                lengths[v++] = static_cast<std::uint8_t>(len + 3);
        lzh_code c;
        c.build(lengths.data(), distance_top_codes);
        return c;
    }();
    return code;
}

}  // namespace

std::optional<std::string> lha_lh1_decode(std::string_view in, std::size_t size)
{
    std::string out;
    out.reserve(size);
    msb_bit_reader bits(in);
    adaptive_tree tree;
    const lzh_code& top = distance_top_code();
    while (out.size() < size) {
        int c = tree.decode(bits);
        if (c < 256) {
            out += static_cast<char>(c);
        } else {
            std::size_t length = static_cast<std::size_t>(c) - 256 + shortest_match;
            std::size_t distance = (static_cast<std::size_t>(top.decode(bits)) << distance_low_bits |
                                    bits.read(distance_low_bits)) + 1;
            lzh_copy(out, distance, length, size, lzh_blank_window());
        }
        if (bits.overrun())
            return std::nullopt;
    }
    return out;
}

}  // namespace lumbra
