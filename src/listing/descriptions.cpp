#include "listing/descriptions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <optional>
#include <vector>

#include "listing/desc_blocks.h"
#include "listing/desc_more.h"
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

    // Forgets every entry; the first block stays for the next directory.
    void release()
    {
        blocks_.release();
        count_ = 0;
    }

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
    static constexpr std::size_t small_size = 1024;

    bool current(int bucket, const desc_link* heads) const { return valid_ && heads_[bucket] == heads[bucket]; }

public:
    // Made at once, on a reading thread, so that no lookup has to.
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

}  // namespace

// One directory's descriptions: the chains, their entries and continuation
// lines, and the index over them. The walk's own table has desc_table for
// its chains; one made ahead of the walk has chains of its own.
class description_table final : public host::prepared_text {
public:
    explicit description_table(desc_link* heads) : heads(heads) {}
    description_table() : heads(own_heads) {}

    desc_link* heads;
    entry_store store;
    desc_more_store more_lines;
    name_index index;

private:
    desc_link own_heads[desc_buckets] = {};
};

namespace {

description_table walk_table{desc_table};
// The table lookups go to: the walk's own, or the one made ahead for the
// directory being listed.
description_table* in_use = &walk_table;

}  // namespace

desc_entry desc_entry_at(desc_link link) { return in_use->store.at(link); }

namespace {

// One step of the bucket hash: the bucket so far and the next byte give
// the next bucket, in 16-bit arithmetic.
constexpr int hash_step(int h, char byte)
{
    int c = static_cast<signed char>(byte);
    auto t = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<std::uint32_t>(c * (h + 1) * 53) & 0xFFFF));
    int r = t % desc_buckets;
    return r < 0 ? -r : r;
}

// Every step worked out once: the hash runs for each descriptions line and
// each entry looked up, and a look in this table costs less than the
// multiplications and the division of a step. A row per byte value.
struct hash_steps {
    std::uint8_t next[256][desc_buckets];
};

constexpr hash_steps make_hash_steps()
{
    hash_steps steps{};
    for (int c = 0; c < 256; ++c)
        for (int h = 0; h < desc_buckets; ++h)
            steps.next[c][h] = static_cast<std::uint8_t>(hash_step(h, static_cast<char>(c)));
    return steps;
}

constexpr hash_steps desc_hash_steps = make_hash_steps();

}  // namespace

int desc_hash(const char* name)
{
    int h = 0;
    for (const char* p = name; *p; ++p)
        h = desc_hash_steps.next[static_cast<unsigned char>(*p)][h];
    return h;
}

void clear_descriptions()
{
    for (auto& head : desc_table)
        head = 0;
    walk_table.index.invalidate();
    in_use = &walk_table;
}

namespace {

[[noreturn]] void out_of_memory()
{
    host::err_write("Out of memory\n");
    end_run(1);
}

// A continuation line: its first byte is a blank or a tab.
bool continues(const char* line) { return line[0] == ' ' || line[0] == '\t'; }

// The text of a continuation line: after its leading blanks and tabs, up
// to a control character (a tab ends it, as it ends a description), at
// most 44 characters.
std::string_view continuation_text(const char* line)
{
    const auto* p = reinterpret_cast<const unsigned char*>(line);
    while (*p == ' ' || *p == '\t')
        ++p;
    const auto* text = p;
    while (*p >= 32 && static_cast<std::size_t>(p - text) < desc_text_limit)
        ++p;
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(p - text));
}

// The entry that continuation lines now belong to: the one the nearest
// line above that is no continuation line made, if it made one.
struct continued_entry {
    desc_link link = 0;
    int bucket = 0;
    bool has_lines = false;
};

// False when no memory is left.
bool add_continuation(description_table& table, continued_entry& to, std::string_view text)
{
    if (to.has_lines)
        return table.more_lines.add(text);
    std::optional<std::uint32_t> at = table.more_lines.start(text);
    if (!at)
        return false;
    desc_link moved = table.store.give_more(to.link, *at);
    if (!moved)
        return false;
    if (moved != to.link) {
        table.heads[to.bucket] = moved;
        to.link = moved;
        table.index.invalidate();
    }
    to.has_lines = true;
    return true;
}

// Adds every usable line of the stream to the table; false when no memory
// is left for one.
bool load_into(description_table& table, host::text_file& stream)
{
    bool long_lines = run_settings.long_descriptions != 0;
    continued_entry above;
    char line[line_size];
    while (stream.read_line(line, line_size)) {
        if (long_lines && continues(line)) {
            std::string_view text = continuation_text(line);
            if (above.link && !text.empty() && !add_continuation(table, above, text))
                return false;
            continue;
        }
        above = {};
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
        desc_link link = table.store.add(std::string_view(reinterpret_cast<const char*>(name), name_len),
                                         std::string_view(reinterpret_cast<const char*>(text), text_len),
                                         table.heads[bucket]);
        if (!link)
            return false;
        table.heads[bucket] = link;
        table.index.invalidate();
        above = {link, bucket, false};
    }
    return true;
}

}  // namespace

void load_descriptions()
{
    if (!load_into(walk_table, *desc_stream))
        out_of_memory();
}

std::unique_ptr<host::prepared_text> prepare_descriptions(host::text_file& bytes)
{
    try {
        auto table = std::make_unique<description_table>();
        if (!load_into(*table, bytes))
            return nullptr;
        table->index.build(table->heads, table->store);
        return table;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void use_descriptions(host::prepared_text& table) { in_use = static_cast<description_table*>(&table); }

namespace {

// The entry of the table a lower-cased name finds, or 0.
desc_link link_of(description_table& table, const char* name)
{
    // No entry keeps a longer name, so no chain holds one.
    if (std::strlen(name) > desc_name_limit)
        return 0;
    return table.index.find(name, desc_hash(name), table.heads, table.store);
}

void describe_by_link(desc_link link, entry_description& found)
{
    found.found = false;
    found.text = {};
    found.more.clear();
    if (!link)
        return;
    const description_table& table = *in_use;
    found.found = true;
    found.text = table.store.at(link).description;
    if (std::optional<std::uint32_t> at = table.store.more_of(link))
        table.more_lines.each(*at, [&](std::string_view text) { found.more.push_back(text); });
}

}  // namespace

void find_description(const char* name, entry_description& found) { describe_by_link(link_of(*in_use, name), found); }

bool note_description(host::prepared_text& table, const char* name, std::uint32_t& note)
{
    char folded[desc_name_limit + 2];
    std::size_t n = 0;
    for (; name[n] && n <= desc_name_limit; ++n)
        folded[n] = name[n];
    folded[n] = '\0';
    fold_letters(folded);
    note = name[n] ? 0 : link_of(static_cast<description_table&>(table), folded);
    return true;
}

void describe_noted(std::uint32_t note, entry_description& found) { describe_by_link(note, found); }

void append_description(std::string& line, const entry_description& description)
{
    // The description column: after the date, and after the time with
    // file times.
    constexpr std::size_t column = 35, column_with_times = 41;
    line += "   ";
    line += description.found ? description.text : run_settings.no_desc_text.view();
    line += '\n';
    for (std::string_view text : description.more) {
        line.append(run_settings.file_times ? column_with_times : column, ' ');
        line += text;
        line += '\n';
    }
}

void write_description(const entry_description& description)
{
    static std::string line;
    line.clear();
    append_description(line, description);
    run_settings.listing->write(line);
}

void print_description(const char* name)
{
    static entry_description found;
    find_description(name, found);
    write_description(found);
}

void free_descriptions()
{
    in_use = &walk_table;
    for (auto& head : desc_table)
        head = 0;
    walk_table.store.release();
    walk_table.more_lines.release();
    walk_table.index.release();
}

}  // namespace lumbra
