// The bit order of the LZH family (LHarc, LHA, ARJ): bits are taken from
// each byte highest first, and a value of several bits has its first bit
// highest. A pure reader over the bytes given to it; it never reads past
// them: past their end it gives zero bits and notes that it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumbra {

class msb_bit_reader {
public:
    // Bits a peek may ask for at once.
    static constexpr int most_peek = 25;

    explicit msb_bit_reader(std::string_view in) : in_(in) { fill(); }

    // The next count bits (1-25) without taking them; zeros past the end.
    unsigned peek(int count) const { return static_cast<unsigned>(bits_ >> (64 - count)); }

    // Takes count bits (0-25).
    void skip(int count)
    {
        bits_ <<= count;
        held_ -= count;
        taken_ += static_cast<std::uint64_t>(count);
        if (held_ < most_peek)
            fill();
    }

    // The next count bits (0-25), taken.
    unsigned read(int count)
    {
        if (count == 0)
            return 0;
        unsigned v = peek(count);
        skip(count);
        return v;
    }

    // A bit past the end of the bytes was taken: what was read is not all
    // data.
    bool overrun() const { return taken_ > std::uint64_t{8} * in_.size(); }

private:
    void fill()
    {
        while (held_ <= 56) {
            std::uint64_t byte = next_ < in_.size() ? static_cast<unsigned char>(in_[next_]) : 0;
            ++next_;
            bits_ |= byte << (56 - held_);
            held_ += 8;
        }
    }

    std::string_view in_;
    std::size_t next_ = 0;
    std::uint64_t bits_ = 0;
    int held_ = 0;
    std::uint64_t taken_ = 0;
};

}  // namespace lumbra
