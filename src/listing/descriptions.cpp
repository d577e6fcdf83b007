#include "listing/descriptions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <optional>
#include <unordered_set>
#include <vector>

#include "listing/desc_blocks.h"
#include "listing/desc_store.h"
#include "listing/desc_more.h"
#include "run/end_run.h"
#include "run/settings.h"
#include "run/names.h"

namespace lumbra {

namespace {

constexpr int line_size = 255;

bool is_blank(unsigned char c) { return c >= 1 && c <= 32; }

}  // namespace

// An entry of a table in the order of the file, with the entry its own
// name finds (another one of the same name in other letter case, or none
// for a name too long to be found).
struct described_entry {
    desc_link link, found;
};

// One folder's descriptions: the chains, their entries and continuation
// lines, and the index over them.
class description_table {
public:
    desc_link heads[desc_buckets] = {};
    entry_store store;
    desc_more_store more_lines;
    name_index index;
    // For the offline names, made once per table (by whoever
    // prepares it); made false whenever the table changes.
    std::vector<described_entry> described;
    bool described_made = false;
};

void description_table_free::operator()(description_table* table) const { delete table; }

desc_link desc_chain(const description_table& table, int bucket)
{
    return table.heads[bucket];
}

desc_entry desc_entry_in(const description_table& table, desc_link link)
{
    return table.store.at(link);
}

void out_of_memory()
{
    host::err_write("Out of memory\n");
    end_run(1);
}

namespace {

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
        table.described_made = false;
        above = {link, bucket, false};
    }
    return true;
}

desc_link link_of(description_table& table, const char* name);

// The entry a name as spelled finds in the table, whatever its case; 0 for none.
desc_link link_of_spelled_in(description_table& table, std::string_view name)
{
    if (name.size() > desc_name_limit)
        return 0;
    char folded[desc_name_limit + 1];
    std::memcpy(folded, name.data(), name.size());
    folded[name.size()] = '\0';
    fold_letters(folded);
    return link_of(table, folded);
}

// The table's entries in the order of the file, each with what its name finds.
void make_described(description_table& table)
{
    table.described.clear();
    for (int b = 0; b < desc_buckets; ++b)
        for (desc_link l = table.heads[b]; l; l = table.store.at(l).next)
            table.described.push_back({l, 0});
    // Entries are stored one after another, so their links run in the
    // order of the file.
    std::sort(table.described.begin(), table.described.end(),
              [](const described_entry& a, const described_entry& b) { return a.link < b.link; });
    for (described_entry& d : table.described)
        d.found = link_of_spelled_in(table, table.store.at(d.link).name);
    table.described_made = true;
}

}  // namespace

desc_table_ptr prepare_descriptions(host::text_file& bytes)
{
    try {
        desc_table_ptr table(new description_table);
        if (!load_into(*table, bytes))
            return nullptr;
        table->index.build(table->heads, table->store);
        // Only the JSON lists the described files that are gone.
        if (!run_settings.json_file.empty())
            make_described(*table);
        return table;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

// The entry of the table a lower-cased name finds, or 0.
desc_link link_of(description_table& table, const char* name)
{
    // No entry keeps a longer name, so no chain holds one.
    if (std::strlen(name) > desc_name_limit)
        return 0;
    return table.index.find(name, desc_hash(name), table.heads, table.store);
}

// Link 0, or no table: no description.
void describe_by_link(const description_table* in, desc_link link, entry_description& found)
{
    found.found = false;
    found.text = {};
    found.more.clear();
    if (!link || !in)
        return;
    const description_table& table = *in;
    found.found = true;
    found.text = table.store.at(link).description;
    if (std::optional<std::uint32_t> at = table.store.more_of(link))
        table.more_lines.each(*at, [&](std::string_view text) { found.more.push_back(text); });
}

}  // namespace

bool note_description(description_table& table, const char* name, std::uint32_t& note)
{
    char folded[desc_name_limit + 2];
    std::size_t n = 0;
    for (; name[n] && n <= desc_name_limit; ++n)
        folded[n] = name[n];
    folded[n] = '\0';
    fold_letters(folded);
    note = name[n] ? 0 : link_of(table, folded);
    return true;
}

void describe_noted_in(const description_table* table, std::uint32_t note, entry_description& found)
{
    describe_by_link(table, note, found);
}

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

namespace {

void offline_in(description_table& table, std::vector<desc_link>& found, std::vector<std::string_view>& names)
{
    names.clear();
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    // Every entry of the table found (a well-kept folder): none is gone.
    if (found.size() == table.store.count())
        return;
    if (!table.described_made)
        make_described(table);
    std::unordered_set<desc_link> shown;
    for (const described_entry& d : table.described) {
        // Names that differ only in case find the same entry.
        if (std::binary_search(found.begin(), found.end(), d.found) || !shown.insert(d.found).second)
            continue;
        names.push_back(table.store.at(d.link).name);
    }
}

}  // namespace

void offline_names_in(description_table& table, std::vector<std::uint32_t>& found,
                      std::vector<std::string_view>& names)
{
    offline_in(table, found, names);
}

}  // namespace lumbra
