// The bit order of the ZIP methods of PKZIP 1.x: bits are taken from each
// byte lowest first, and a value of several bits has its first bit lowest.
// A pure reader over the bytes given to it; it never reads past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumbra {

class zip_bit_reader {
public:
    explicit zip_bit_reader(std::string_view in) : in_(in) {}

    // The next count bits (0-24) into value; false, and nothing taken, when
    // the bytes end first.
    bool read(int count, unsigned& value)
    {
        while (held_ < count) {
            if (next_ == in_.size())
                return false;
            bits_ |= static_cast<std::uint32_t>(static_cast<unsigned char>(in_[next_++])) << held_;
            held_ += 8;
        }
        value = bits_ & ((std::uint32_t{1} << count) - 1);
        bits_ >>= count;
        held_ -= count;
        return true;
    }

    // The next count bits (0-24) without taking them, zeros past the end
    // of the bytes; real gets how many of them the bytes hold.
    unsigned peek(int count, int& real)
    {
        while (held_ < count && next_ < in_.size()) {
            bits_ |= static_cast<std::uint32_t>(static_cast<unsigned char>(in_[next_++])) << held_;
            held_ += 8;
        }
        real = held_ < count ? held_ : count;
        return bits_ & ((std::uint32_t{1} << count) - 1);
    }

    // Takes count bits that peek showed were there.
    void skip(int count)
    {
        bits_ >>= count;
        held_ -= count;
    }

    // Whole bytes not yet touched.
    std::size_t bytes_left() const { return in_.size() - next_; }

private:
    std::string_view in_;
    std::size_t next_ = 0;
    std::uint32_t bits_ = 0;
    int held_ = 0;
};

}  // namespace lumbra
