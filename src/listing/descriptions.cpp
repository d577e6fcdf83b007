#include "listing/descriptions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "run/settings.h"
#include "run/names.h"

namespace lumbra {

desc_link desc_table[desc_buckets];
host::text_stream desc_stream;

namespace {

constexpr int line_size = 255;

bool is_blank(unsigned char c) { return c >= 1 && c <= 32; }

bool same_name(std::string_view a, std::string_view b) { return equal_folded(a, b); }

// The entries, packed one after another into blocks of a fixed size that
// are kept from one directory to the next. An entry is its chain link, the
// two lengths and the two texts, rounded up to whole units, so a line of a
// few characters costs a few more bytes and no heap block of its own. A
// link is the entry's place counted in units, plus one.
class entry_store {
public:
    static constexpr std::size_t unit = 4;
    static constexpr std::size_t block_size = std::size_t{1} << 20;
    static constexpr std::size_t units_per_block = block_size / unit;
    static constexpr std::size_t header = sizeof(desc_link) + 2;
    static constexpr std::size_t max_blocks = (UINT32_MAX - 1) / units_per_block;

    // The new entry's link; 0 when no memory (or no link) is left for it.
    desc_link add(std::string_view name, std::string_view text, desc_link next)
    {
        std::size_t need = (header + name.size() + text.size() + unit - 1) / unit * unit;
        if (blocks_.empty() || used_ + need > block_size) {
            if (!next_block())
                return 0;
        }
        unsigned char* p = blocks_[current_].get() + used_;
        std::memcpy(p, &next, sizeof next);
        p[sizeof next] = static_cast<unsigned char>(name.size());
        p[sizeof next + 1] = static_cast<unsigned char>(text.size());
        std::memcpy(p + header, name.data(), name.size());
        std::memcpy(p + header + name.size(), text.data(), text.size());
        auto link = static_cast<desc_link>(current_ * units_per_block + used_ / unit + 1);
        used_ += need;
        ++count_;
        return link;
    }

    desc_entry at(desc_link link) const
    {
        std::size_t place = link - 1;
        const unsigned char* p = blocks_[place / units_per_block].get() + place % units_per_block * unit;
        desc_entry e;
        std::memcpy(&e.next, p, sizeof e.next);
        const char* text = reinterpret_cast<const char*>(p + header);
        e.name = std::string_view(text, p[sizeof e.next]);
        e.description = std::string_view(text + e.name.size(), p[sizeof e.next + 1]);
        return e;
    }

    std::size_t count() const { return count_; }

    // Forgets every entry; the first block stays for the next directory.
    void release()
    {
        if (blocks_.size() > 1)
            blocks_.resize(1);
        current_ = 0;
        used_ = 0;
        count_ = 0;
    }

private:
    bool next_block()
    {
        if (current_ + 1 < blocks_.size()) {
            ++current_;
            used_ = 0;
            return true;
        }
        if (blocks_.size() >= max_blocks)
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
        used_ = 0;
        return true;
    }

    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    std::size_t current_ = 0;  // the block being filled
    std::size_t used_ = 0;     // bytes of it in use
    std::size_t count_ = 0;
};

entry_store store;

// Hash of a name with "A"-"Z" folded, for the index; independent of the
// bucket so that the entries of one long chain spread over the index.
std::uint64_t folded_hash(std::string_view name)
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

    // Drops a large index, so a big directory does not hold it for the
    // rest of the run.
    void release()
    {
        valid_ = false;
        if (slots_.size() > small_size)
            std::vector<desc_link>().swap(slots_);
    }

    // The entry the chain walk of the name's bucket would find first, or 0.
    desc_link find(std::string_view name, int bucket)
    {
        if (!current(bucket) && !build())
            return walk_chain(name, bucket);
        if (entries_ == 0)
            return 0;
        // A name with capitals may hash to another bucket than its entry
        // does, so only its own chain can say what it finds.
        for (char c : name)
            if (fold_letter(c) != c)
                return walk_chain(name, bucket);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = folded_hash(name) >> shift_ & mask; slots_[i]; i = (i + 1) & mask) {
            if (same_name(store.at(slots_[i]).name, name))
                return slots_[i];
        }
        return 0;
    }

    static desc_link walk_chain(std::string_view name, int bucket)
    {
        for (desc_link l = desc_table[bucket]; l;) {
            desc_entry e = store.at(l);
            if (same_name(e.name, name))
                return l;
            l = e.next;
        }
        return 0;
    }

private:
    static constexpr std::size_t small_size = 1024;

    bool current(int bucket) const { return valid_ && heads_[bucket] == desc_table[bucket]; }

    bool build()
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
            heads_[b] = desc_table[b];
            for (desc_link l = desc_table[b]; l;) {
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

    std::vector<desc_link> slots_;
    std::size_t entries_ = 0;  // names in the index
    int shift_ = 60;
    bool valid_ = false;
    // The chain heads the index was built from.
    desc_link heads_[desc_buckets] = {};
};

name_index index;

}  // namespace

desc_entry desc_entry_at(desc_link link) { return store.at(link); }

int desc_hash(const char* name)
{
    std::int16_t h = 0;
    for (const char* p = name; *p; ++p) {
        int c = static_cast<signed char>(*p);
        auto t = static_cast<std::int16_t>(static_cast<std::uint16_t>(
            static_cast<std::uint32_t>(c * (h + 1) * 53) & 0xFFFF));
        int r = t % desc_buckets;
        h = static_cast<std::int16_t>(r < 0 ? -r : r);
    }
    return h;
}

void clear_descriptions()
{
    for (auto& head : desc_table)
        head = 0;
    index.invalidate();
}

void load_descriptions()
{
    char line[line_size];
    while (desc_stream->read_line(line, line_size)) {
        const auto* p = reinterpret_cast<const unsigned char*>(line);
        while (is_blank(*p))
            ++p;
        const auto* name = p;
        while (*p > 32 && static_cast<std::size_t>(p - name) < desc_name_limit)
            ++p;
        std::size_t name_len = static_cast<std::size_t>(p - name);
        while (is_blank(*p))
            ++p;
        const auto* text = p;
        while (*p >= 32 && static_cast<std::size_t>(p - text) < desc_text_limit)
            ++p;
        std::size_t text_len = static_cast<std::size_t>(p - text);
        if (name_len == 0 || text_len == 0)
            continue;
        char key[desc_name_limit + 1];
        for (std::size_t i = 0; i < name_len; ++i)
            key[i] = fold_letter(static_cast<char>(name[i]));
        key[name_len] = '\0';
        int bucket = desc_hash(key);
        desc_link link = store.add(std::string_view(reinterpret_cast<const char*>(name), name_len),
                                   std::string_view(reinterpret_cast<const char*>(text), text_len),
                                   desc_table[bucket]);
        if (!link) {
            host::err_write("Out of memory\n");
            end_run(1);
        }
        desc_table[bucket] = link;
        index.invalidate();
    }
}

void print_description(const char* name, std::optional<std::string_view>* described)
{
    std::string_view text = run_settings.no_desc_text.view();
    desc_link found = index.find(name, desc_hash(name));
    if (found)
        text = store.at(found).description;
    if (described && found)
        *described = text;
    host::text_file& out = *run_settings.listing;
    out.write("   ");
    out.write(text);
    out.write("\n");
}

void free_descriptions()
{
    for (auto& head : desc_table)
        head = 0;
    store.release();
    index.release();
}

}  // namespace lumbra
