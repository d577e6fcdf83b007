#include "formats/arc_decode_parts.h"

#include <array>
#include <cstdint>
#include <memory>

#include "formats/zip_bits.h"

namespace lumbra::arc_parts {
namespace {

// ---- Crunching of ARC 5 and squashing: LZW of 9 bits up --------------------

// Codes grow from 9 bits to the most, read lowest bit first in groups of
// as many bytes as a code has bits: when the codes grow or the table is
// cleared, the rest of the group is passed over.
constexpr int first_bits = 9;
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

}  // namespace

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

}  // namespace lumbra::arc_parts
