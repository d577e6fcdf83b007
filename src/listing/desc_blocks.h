// Blocks of memory of one fixed size, filled one after another and kept
// from one directory to the next: what the descriptions' stores pack their
// entries and continuation lines into.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace lumbra {

class desc_blocks {
public:
    static constexpr std::size_t block_size = std::size_t{1} << 20;

    explicit desc_blocks(std::size_t max_blocks) : max_blocks_(max_blocks) {}

    bool empty() const { return blocks_.empty(); }
    unsigned char* block(std::size_t n) { return blocks_[n].get(); }
    const unsigned char* block(std::size_t n) const { return blocks_[n].get(); }
    // The block being filled, and where in it.
    std::size_t current() const { return current_; }
    unsigned char* here() { return blocks_[current_].get(); }
    std::size_t used = 0;  // bytes of the block being filled in use

    // Moves on to a fresh block; the one being filled is left as it is.
    // False when no memory (or no block the store can name) is left.
    bool next()
    {
        if (current_ + 1 < blocks_.size()) {
            ++current_;
            used = 0;
            return true;
        }
        if (blocks_.size() >= max_blocks_)
            return false;
        std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[block_size]);
        if (!block)
            return false;
        try {
            blocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return false;
        }
        current_ = blocks_.size() - 1;
        used = 0;
        return true;
    }

private:
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    std::size_t current_ = 0;
    std::size_t max_blocks_;
};

}  // namespace lumbra
