// What the decoders of ARC's methods share: the unpacking of runs every
// method's bytes go through, and the expanders of each method's coding.
// Private to arc_decode.cpp and the crunching files. No I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra::arc_parts {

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

// The most bits of a code when crunching with ARC 5's LZW, and when
// squashing.
constexpr int crunch_bits = 12, squash_bits = 13;

// A squeezed member's first size bytes.
std::optional<std::string> unsqueeze(std::string_view in, std::size_t size);
// A member crunched by ARC 4 to 4.6 (12-bit LZW in a hashed table), its
// bytes packed first or not, hashed the fast way or by the mid-square.
std::optional<std::string> uncrunch_hashed(std::string_view in, std::size_t size, bool packed, bool fast_hash);
// A member crunched by ARC 5 or squashed: LZW of 9 bits up to most_bits.
std::optional<std::string> uncrunch_dynamic(std::string_view in, std::size_t size, bool packed, int most_bits);

}  // namespace lumbra::arc_parts
