#include "formats/arc_decode_parts.h"

#include <array>
#include <cstdint>
#include <memory>

namespace lumbra::arc_parts {
namespace {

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

}  // namespace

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

}  // namespace lumbra::arc_parts
