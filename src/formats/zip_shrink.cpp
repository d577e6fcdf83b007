#include "formats/zip_shrink.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "formats/zip_bits.h"

namespace lumbra {
namespace {

// Room made at first for the expanded bytes: what a description keeps.
constexpr std::size_t first_room = 4096;

constexpr int first_code_bits = 9;
constexpr int last_code_bits = 13;
constexpr unsigned table_size = 1u << last_code_bits;
// Code 256 is followed by a code saying what to do: 1 grows the codes by a
// bit, 2 frees the leaves of the table. Codes from 257 on are strings.
constexpr unsigned control_code = 256;
constexpr unsigned grow_codes = 1;
constexpr unsigned clear_leaves = 2;
constexpr unsigned first_string_code = 257;
// The prefix of a free code of the table.
constexpr std::uint16_t free_code = 0xFFFF;

// The table: each code from 257 on is the string of its prefix code and
// one byte more. Codes 0-255 are the bytes themselves.
struct lzw_table {
    std::array<std::uint16_t, table_size> prefix;
    std::array<unsigned char, table_size> last;
    unsigned next_free = first_string_code;

    lzw_table()
    {
        prefix.fill(free_code);
        for (unsigned c = 0; c < 256; ++c)
            last[c] = static_cast<unsigned char>(c);
    }

    bool used(unsigned code) const
    {
        return code < control_code || (code >= first_string_code && prefix[code] != free_code);
    }

    void find_next_free()
    {
        while (next_free < table_size && prefix[next_free] != free_code)
            ++next_free;
    }

    // Frees every code that is no other code's prefix; the freed codes are
    // used again lowest first.
    void clear_leaves()
    {
        std::array<bool, table_size> is_prefix{};
        for (unsigned c = first_string_code; c < table_size; ++c)
            if (prefix[c] != free_code)
                is_prefix[prefix[c]] = true;
        for (unsigned c = first_string_code; c < table_size; ++c)
            if (!is_prefix[c])
                prefix[c] = free_code;
        next_free = first_string_code;
        find_next_free();
    }
};

}  // namespace

std::optional<std::string> unshrink(std::string_view in, std::size_t size)
{
    lzw_table table;
    zip_bit_reader bits(in);
    std::string out;
    // Room is made as the bytes come: a claimed size is not trusted.
    out.reserve(std::min(size, first_room));
    // A string is spelled from its last byte back to its first.
    std::array<unsigned char, table_size> spelled;
    int code_bits = first_code_bits;
    bool have_previous = false;
    unsigned previous = 0;
    unsigned char previous_first = 0;

    while (out.size() < size) {
        unsigned code;
        if (!bits.read(code_bits, code))
            return std::nullopt;
        // The data begins with a byte; nothing can come before one.
        if (!have_previous && code >= control_code)
            return std::nullopt;
        if (code == control_code) {
            unsigned what;
            if (!bits.read(code_bits, what))
                return std::nullopt;
            if (what == grow_codes && code_bits < last_code_bits)
                ++code_bits;
            else if (what == clear_leaves)
                table.clear_leaves();
            else
                return std::nullopt;
            continue;
        }

        std::size_t length = 0;
        unsigned walk = code;
        if (!table.used(code)) {
            // The one code that may come before it is made: the previous
            // string and its own first byte.
            if (code != table.next_free)
                return std::nullopt;
            spelled[length++] = previous_first;
            walk = previous;
        }
        while (walk >= first_string_code) {
            if (length == table_size - 1 || !table.used(walk))
                return std::nullopt;
            spelled[length++] = table.last[walk];
            walk = table.prefix[walk];
        }
        spelled[length++] = static_cast<unsigned char>(walk);
        unsigned char first = spelled[length - 1];

        if (have_previous && table.next_free < table_size) {
            table.prefix[table.next_free] = static_cast<std::uint16_t>(previous);
            table.last[table.next_free] = first;
            table.find_next_free();
        }
        for (std::size_t i = length; i > 0 && out.size() < size; --i)
            out += static_cast<char>(spelled[i - 1]);
        have_previous = true;
        previous = code;
        previous_first = first;
    }
    return out;
}

}  // namespace lumbra
