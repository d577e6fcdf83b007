#include "formats/arc_decode.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/zip_bits.h"

namespace lumbra {
namespace {

// ---- Packing: runs of a byte -------------------------------------------

// The byte that starts a run: 0x90 n repeats the byte before it until it
// stands n times in all; 0x90 0 is the byte 0x90 itself.
constexpr unsigned char run_mark = 0x90;

// Where expanded bytes go: through the unpacking of runs for the methods
// that pack first, and no further than size bytes.
class arc_out {
public:
    arc_out(std::size_t size, bool packed) : size_(size), packed_(packed) { out_.reserve(size < 4096 ? size : 4096); }

    bool full() const { return out_.size() >= size_; }

    void put(unsigned char c)
    {
        if (!packed_) {
            emit(c);
        } else if (in_run_) {
            in_run_ = false;
            if (c == 0) {
                emit(run_mark);
            } else {
                for (unsigned n = 1; n < c && !full(); ++n)
                    emit(last_);
            }
        } else if (c == run_mark) {
            in_run_ = true;
        } else {
            emit(c);
            last_ = c;
        }
    }

    // The bytes, when there are size of them.
    std::optional<std::string> result()
    {
        if (out_.size() != size_)
            return std::nullopt;
        return std::move(out_);
    }

private:
    void emit(unsigned char c)
    {
        if (out_.size() < size_)
            out_ += static_cast<char>(c);
    }

    std::size_t size_;
    bool packed_;
    bool in_run_ = false;
    unsigned char last_ = 0;
    std::string out_;
};

// ---- Squeezing: Huffman over packed bytes --------------------------------

// The tree: a count of nodes (16 bits), then each node's two children
// (16 bits each, signed): a node's number, or -(value + 1) for a leaf.
constexpr std::size_t most_nodes = 256;
constexpr std::size_t tree_count_size = 2, node_size = 4;
// The leaf value that ends the data.
constexpr int squeeze_end = 256;

std::optional<std::string> unsqueeze(std::string_view in, std::size_t size)
{
    if (in.size() < tree_count_size)
        return std::nullopt;
    auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(in[at])); };
    const std::size_t nodes = byte(0) | byte(1) << 8;
    if (nodes > most_nodes || in.size() - tree_count_size < nodes * node_size)
        return std::nullopt;
    std::array<std::array<int, 2>, most_nodes> child{};
    for (std::size_t n = 0; n < nodes; ++n)
        for (std::size_t side = 0; side < 2; ++side) {
            const std::size_t at = tree_count_size + n * node_size + side * 2;
            const int value = static_cast<std::int16_t>(static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8));
            // A child outside the tree, or a leaf of no value.
            if (value >= 0 ? static_cast<std::size_t>(value) >= nodes : -(value + 1) > squeeze_end)
                return std::nullopt;
            child[n][side] = value;
        }
    arc_out out(size, true);
    if (nodes > 0) {
        zip_bit_reader bits(in.substr(tree_count_size + nodes * node_size));
        int node = 0;
        unsigned bit = 0;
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

// ---- Crunching of ARC 4 to 4.6: 12-bit LZW in a hashed table --------------

// A string's code is the place the hash of its prefix and last byte finds
// in the table; codes are 12 bits, first bit highest, two in three bytes.
constexpr unsigned hashed_size = 4096;
constexpr unsigned hashed_mask = hashed_size - 1;
constexpr std::uint16_t no_prefix = 0xFFFF;
// A taken place: the chain from it goes on at the first free place from
// this far past the chain's end.
constexpr unsigned probe_start = 101;
// The mid-square hash takes the square's bits from this one on, of the
// sum with this bit set; the faster one multiplies by this.
constexpr int square_shift = 6;
constexpr std::uint32_t square_bit = 0x0800;
constexpr std::uint32_t fast_multiplier = 15073;

class hashed_table {
public:
    explicit hashed_table(bool fast_hash) : fast_(fast_hash)
    {
        for (unsigned c = 0; c < 256; ++c)
            add(no_prefix, static_cast<unsigned char>(c));
    }

    bool used(unsigned code) const { return used_[code]; }
    bool has_room() const { return count_ < hashed_size; }

    // Adds the string of prefix and one byte; the table has room.
    void add(std::uint16_t prefix, unsigned char last)
    {
        unsigned at = hash(prefix, last);
        if (used_[at]) {
            for (unsigned steps = 0; next_[at] != 0 && steps < hashed_size; ++steps)
                at = next_[at];
            unsigned free = (at + probe_start) & hashed_mask;
            while (used_[free])
                free = (free + 1) & hashed_mask;
            next_[at] = static_cast<std::uint16_t>(free);
            at = free;
        }
        used_[at] = true;
        next_[at] = 0;
        prefix_[at] = prefix;
        last_[at] = last;
        ++count_;
    }

    // Puts the string of code into out, first byte first, with more after
    // it; its first byte, or -1 when its chain does not end.
    int put(unsigned code, int more, arc_out& out)
    {
        std::size_t n = 0;
        for (; prefix_[code] != no_prefix; code = prefix_[code]) {
            if (n == stack_.size() || prefix_[code] >= hashed_size || !used_[prefix_[code]])
                return -1;
            stack_[n++] = last_[code];
        }
        const unsigned char first = last_[code];
        out.put(first);
        while (n > 0 && !out.full())
            out.put(stack_[--n]);
        if (more >= 0)
            out.put(static_cast<unsigned char>(more));
        return first;
    }

private:
    unsigned hash(std::uint16_t prefix, unsigned char last) const
    {
        const std::uint32_t sum = (prefix + last) & 0xFFFFu;
        if (fast_)
            return (sum * fast_multiplier) & hashed_mask;
        const std::uint32_t key = sum | square_bit;
        return (key * key >> square_shift) & hashed_mask;
    }

    bool fast_;
    unsigned count_ = 0;
    std::array<bool, hashed_size> used_{};
    std::array<std::uint16_t, hashed_size> next_{}, prefix_{};
    std::array<unsigned char, hashed_size> last_{};
    std::array<unsigned char, hashed_size> stack_{};
};

// 12-bit codes, first bit highest: one from a byte and the high half of
// the next, the next from its low half and one byte more.
class twelve_bit_codes {
public:
    explicit twelve_bit_codes(std::string_view in) : in_(in) {}

    bool next(unsigned& code)
    {
        if (half_) {
            if (at_ == in_.size())
                return false;
            code = (held_ & 0x0Fu) << 8 | byte(at_++);
            half_ = false;
            return true;
        }
        if (in_.size() - at_ < 2)
            return false;
        held_ = byte(at_ + 1);
        code = byte(at_) << 4 | held_ >> 4;
        at_ += 2;
        half_ = true;
        return true;
    }

private:
    unsigned byte(std::size_t at) const { return static_cast<unsigned char>(in_[at]); }

    std::string_view in_;
    std::size_t at_ = 0;
    unsigned held_ = 0;
    bool half_ = false;
};

std::optional<std::string> uncrunch_hashed(std::string_view in, std::size_t size, bool packed, bool fast_hash)
{
    auto table = std::make_unique<hashed_table>(fast_hash);
    twelve_bit_codes codes(in);
    arc_out out(size, packed);
    unsigned old = 0;
    if (codes.next(old)) {
        if (!table->used(old))
            return std::nullopt;
        int last = table->put(old, -1, out);
        unsigned code = 0;
        while (last >= 0 && !out.full() && codes.next(code)) {
            const bool known = table->used(code);
            // A code not yet in the table is the one this step makes: the
            // string before it and that string's first byte.
            const int first = known ? table->put(code, -1, out) : table->put(old, last, out);
            if (first < 0)
                return std::nullopt;
            last = known ? first : last;
            if (table->has_room())
                table->add(static_cast<std::uint16_t>(old), static_cast<unsigned char>(last));
            if (!table->used(code))
                return std::nullopt;
            old = code;
        }
        if (last < 0)
            return std::nullopt;
    }
    return out.result();
}

// ---- Crunching of ARC 5 and squashing: LZW of 9 bits up --------------------

// Codes grow from 9 bits to the most, read lowest bit first in groups of
// as many bytes as a code has bits: when the codes grow or the table is
// cleared, the rest of the group is passed over.
constexpr int first_bits = 9;
constexpr int crunch_bits = 12, squash_bits = 13;
constexpr unsigned clear_code = 256;
constexpr unsigned first_string = 257;
constexpr unsigned dynamic_size = 1u << squash_bits;

class grouped_codes {
public:
    explicit grouped_codes(std::string_view in) : bits_(in) {}

    // The next code; the codes grow first when free (the next code the
    // table makes) is past what the codes hold, or are set back to 9 bits
    // after a clear.
    bool next(unsigned free, bool cleared, int most_bits, unsigned& code)
    {
        const bool grow = free > highest_;
        if (cleared || grow || group_left_ < width_) {
            if (!pass_over(group_left_))
                return false;
            if (grow) {
                ++width_;
                highest_ = width_ == most_bits ? (1u << most_bits) : (1u << width_) - 1;
            }
            if (cleared) {
                width_ = first_bits;
                highest_ = (1u << first_bits) - 1;
            }
            group_left_ = 8 * width_;
        }
        if (width_ > squash_bits || !bits_.read(width_, code))
            return false;
        group_left_ -= width_;
        return true;
    }

private:
    bool pass_over(int count)
    {
        unsigned dropped = 0;
        for (; count > 16; count -= 16)
            if (!bits_.read(16, dropped))
                return false;
        return bits_.read(count, dropped);
    }

    zip_bit_reader bits_;
    int width_ = first_bits;
    unsigned highest_ = (1u << first_bits) - 1;
    int group_left_ = 0;
};

struct dynamic_table {
    std::array<std::uint16_t, dynamic_size> prefix{};
    std::array<unsigned char, dynamic_size> last{};
    std::array<unsigned char, dynamic_size> stack{};

    // Puts the string of code into out, first byte first, with more after
    // it; its first byte, or -1 when its chain does not end.
    int put(unsigned code, int more, arc_out& out)
    {
        std::size_t n = 0;
        for (; code >= 256; code = prefix[code]) {
            if (n == stack.size())
                return -1;
            stack[n++] = last[code];
        }
        const auto first = static_cast<unsigned char>(code);
        out.put(first);
        while (n > 0 && !out.full())
            out.put(stack[--n]);
        if (more >= 0)
            out.put(static_cast<unsigned char>(more));
        return first;
    }
};

std::optional<std::string> uncrunch_dynamic(std::string_view in, std::size_t size, bool packed, int most_bits)
{
    auto table = std::make_unique<dynamic_table>();
    for (unsigned c = 0; c < 256; ++c)
        table->last[c] = static_cast<unsigned char>(c);
    const unsigned table_end = 1u << most_bits;
    grouped_codes codes(in);
    arc_out out(size, packed);
    unsigned free = first_string;
    unsigned old = 0;
    if (codes.next(free, false, most_bits, old)) {
        if (old >= 256)
            return std::nullopt;
        int last = table->put(old, -1, out);
        unsigned code = 0;
        bool cleared = false;
        while (!out.full() && codes.next(free, cleared, most_bits, code)) {
            cleared = false;
            if (code == clear_code) {
                // The table starts again; the code after the clear is read
                // from a fresh group.
                cleared = true;
                free = first_string - 1;
                continue;
            }
            if (code > free)
                return std::nullopt;
            const bool known = code < free;
            const int first = known ? table->put(code, -1, out) : table->put(old, last, out);
            if (first < 0)
                return std::nullopt;
            last = known ? first : last;
            if (free < table_end) {
                table->prefix[free] = static_cast<std::uint16_t>(old);
                table->last[free] = static_cast<unsigned char>(last);
                ++free;
            }
            old = code;
        }
    }
    return out.result();
}

}  // namespace

std::optional<arc_method> arc_method_of(unsigned char byte)
{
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
        arc_out out(size, true);
        for (std::size_t i = 0; i < in.size() && !out.full(); ++i)
            out.put(static_cast<unsigned char>(in[i]));
        return out.result();
    }
    case arc_method::squeezed:
        return unsqueeze(in, size);
    case arc_method::crunched_old:
        return uncrunch_hashed(in, size, false, false);
    case arc_method::crunched_old_packed:
        return uncrunch_hashed(in, size, true, false);
    case arc_method::crunched_fast_hash:
        return uncrunch_hashed(in, size, true, true);
    case arc_method::crunched:
        // The first byte gives the most bits of a code, 12 as ARC wrote it.
        if (in.empty() || static_cast<unsigned char>(in[0]) != crunch_bits)
            return std::nullopt;
        return uncrunch_dynamic(in.substr(1), size, true, crunch_bits);
    case arc_method::squashed:
        return uncrunch_dynamic(in, size, false, squash_bits);
    }
    return std::nullopt;
}

}  // namespace lumbra
