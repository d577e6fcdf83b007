// The two halves of a description table: the store its entries are
// packed into, and the index by folded name over its chains.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "listing/desc_blocks.h"
#include "listing/descriptions.h"
#include "run/names.h"

namespace lumbra {

inline bool same_name(std::string_view a, std::string_view b) { return equal_folded(a, b); }

// The entries, packed one after another into blocks of a fixed size that
// belong to one folder's table. An entry is its chain link, the
// two lengths and the two texts, rounded up to whole units, so a line of a
// few characters costs a few more bytes and no heap block of its own. An
// entry with continuation lines has the top bit of its name length set and
// the place of its lines after its texts. A link is the entry's place
// counted in units, plus one.
class entry_store {
public:
    static constexpr std::size_t unit = 4;
    static constexpr std::size_t block_size = desc_blocks::block_size;
    static constexpr std::size_t units_per_block = block_size / unit;
    static constexpr std::size_t header = sizeof(desc_link) + 2;
    static constexpr std::size_t max_blocks = (UINT32_MAX - 1) / units_per_block;
    static constexpr unsigned char has_more = 0x80;
    static constexpr unsigned char length_mask = 0x7F;

    // The new entry's link; 0 when no memory (or no link) is left for it.
    desc_link add(std::string_view name, std::string_view text, desc_link next)
    {
        std::size_t need = rounded(header + name.size() + text.size());
        if ((blocks_.empty() || blocks_.used + need > block_size) && !blocks_.next())
            return 0;
        unsigned char* p = blocks_.here() + blocks_.used;
        std::memcpy(p, &next, sizeof next);
        p[sizeof next] = static_cast<unsigned char>(name.size());
        p[sizeof next + 1] = static_cast<unsigned char>(text.size());
        std::memcpy(p + header, name.data(), name.size());
        std::memcpy(p + header + name.size(), text.data(), text.size());
        auto link = static_cast<desc_link>(blocks_.current() * units_per_block + blocks_.used / unit + 1);
        last_ = blocks_.used;
        blocks_.used += need;
        ++count_;
        return link;
    }

    // Gives the entry added last the place of its continuation lines. Its
    // link, which changes when the entry had to move to a block with room
    // for it; 0 when no memory is left.
    desc_link give_more(desc_link link, std::uint32_t at)
    {
        unsigned char* p = blocks_.here() + last_;
        std::size_t size = header + (p[sizeof(desc_link)] & length_mask) + p[sizeof(desc_link) + 1];
        std::size_t need = rounded(size + sizeof at);
        if (last_ + need > block_size) {
            unsigned char* from = p;
            if (!blocks_.next())
                return 0;
            p = blocks_.here();
            std::memcpy(p, from, size);
            last_ = 0;
            link = static_cast<desc_link>(blocks_.current() * units_per_block + 1);
        }
        p[sizeof(desc_link)] |= has_more;
        std::memcpy(p + size, &at, sizeof at);
        blocks_.used = last_ + need;
        return link;
    }

    desc_entry at(desc_link link) const
    {
        const unsigned char* p = place(link);
        desc_entry e;
        std::memcpy(&e.next, p, sizeof e.next);
        const char* text = reinterpret_cast<const char*>(p + header);
        e.name = std::string_view(text, p[sizeof e.next] & length_mask);
        e.description = std::string_view(text + e.name.size(), p[sizeof e.next + 1]);
        return e;
    }

    // The place of an entry's continuation lines, if it has any.
    std::optional<std::uint32_t> more_of(desc_link link) const
    {
        const unsigned char* p = place(link);
        if (!(p[sizeof(desc_link)] & has_more))
            return std::nullopt;
        std::uint32_t at;
        std::memcpy(&at, p + header + (p[sizeof(desc_link)] & length_mask) + p[sizeof(desc_link) + 1], sizeof at);
        return at;
    }

    std::size_t count() const { return count_; }

private:
    static std::size_t rounded(std::size_t size) { return (size + unit - 1) / unit * unit; }

    const unsigned char* place(desc_link link) const
    {
        std::size_t place = link - 1;
        return blocks_.block(place / units_per_block) + place % units_per_block * unit;
    }

    desc_blocks blocks_{max_blocks};
    std::size_t last_ = 0;  // where in the block being filled the entry added last begins
    std::size_t count_ = 0;
};

// Hash of a name with "A"-"Z" folded, for the index; independent of the
// bucket so that the entries of one long chain spread over the index.
inline std::uint64_t folded_hash(std::string_view name)
{
    std::uint64_t h = 14695981039346656037ull;
    for (char c : name) {
        h ^= static_cast<unsigned char>(fold_letter(c));
        h *= 1099511628211ull;
    }
    return h * 0x9E3779B97F4A7C15ull;
}

// For each folded name in the table, the entry its chain walk finds first.
// Built from the chains at the first lookup after the table changed; open
// addressing, at most half full. Without memory for it lookups walk the
// chains, which gives the same entries.
class name_index {
public:
    void invalidate() { valid_ = false; }

    // The entry the chain walk of the name's bucket would find first, or 0.
    desc_link find(std::string_view name, int bucket, const desc_link* heads, const entry_store& store)
    {
        if (!current(bucket, heads) && !build(heads, store))
            return walk_chain(name, bucket, heads, store);
        if (entries_ == 0)
            return 0;
        // A name with capitals may hash to another bucket than its entry
        // does, so only its own chain can say what it finds.
        for (char c : name)
            if (fold_letter(c) != c)
                return walk_chain(name, bucket, heads, store);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = folded_hash(name) >> shift_ & mask; slots_[i]; i = (i + 1) & mask) {
            if (same_name(store.at(slots_[i]).name, name))
                return slots_[i];
        }
        return 0;
    }

    static desc_link walk_chain(std::string_view name, int bucket, const desc_link* heads, const entry_store& store)
    {
        for (desc_link l = heads[bucket]; l;) {
            desc_entry e = store.at(l);
            if (same_name(e.name, name))
                return l;
            l = e.next;
        }
        return 0;
    }

private:
    bool current(int bucket, const desc_link* heads) const { return valid_ && heads_[bucket] == heads[bucket]; }

public:
    // Made at once, before the walk looks anything up, so that no lookup has to.
    bool build(const desc_link* heads, const entry_store& store)
    {
        std::size_t size = 16;
        int bits = 4;
        while (size < 2 * store.count()) {
            size *= 2;
            ++bits;
        }
        try {
            if (slots_.size() == size)
                std::fill(slots_.begin(), slots_.end(), 0);
            else {
                std::vector<desc_link>().swap(slots_);
                slots_.assign(size, 0);
            }
        } catch (const std::bad_alloc&) {
            std::vector<desc_link>().swap(slots_);
            valid_ = false;
            return false;
        }
        shift_ = 64 - bits;
        entries_ = 0;
        std::size_t mask = size - 1;
        for (int b = 0; b < desc_buckets; ++b) {
            heads_[b] = heads[b];
            for (desc_link l = heads[b]; l;) {
                desc_entry e = store.at(l);
                std::size_t i = folded_hash(e.name) >> shift_ & mask;
                // Newest first along the chain: a name already in the index
                // keeps the entry it has.
                while (slots_[i] && !same_name(store.at(slots_[i]).name, e.name))
                    i = (i + 1) & mask;
                if (!slots_[i]) {
                    slots_[i] = l;
                    ++entries_;
                }
                l = e.next;
            }
        }
        valid_ = true;
        return true;
    }

private:
    std::vector<desc_link> slots_;
    std::size_t entries_ = 0;  // names in the index
    int shift_ = 60;
    bool valid_ = false;
    // The chain heads the index was built from.
    desc_link heads_[desc_buckets] = {};
};

}  // namespace lumbra
