// The descriptions of the directory being listed, from its descriptions
// file, in a hash table keyed by the lower-cased file name.
//
// The table is 253 chains, newest entry first, and the first entry of a
// name's chain with that name (ignoring case) is its description. A board
// folder can hold a hundred thousand files and a descriptions file millions
// of lines, so the entries are packed into large blocks (a few bytes over
// their text each) and every lookup goes through an index by folded name
// that gives the same entry the chain walk would.
//
// With long descriptions, the continuation lines of an entry (lines that
// begin with a blank or a tab) are kept with it, in the order of the file,
// and shown under its entry line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "console/host.h"

namespace lumbra {

constexpr int desc_buckets = 253;
// The most of a name and of a description that an entry keeps.
constexpr std::size_t desc_name_limit = 15;
constexpr std::size_t desc_text_limit = 44;

// Names an entry of the table; 0 ends a chain.
using desc_link = std::uint32_t;

// The head of each bucket's chain.
extern desc_link desc_table[desc_buckets];

// One description, as the table holds it (valid until the table is freed).
struct desc_entry {
    std::string_view name;         // as the descriptions file writes it
    std::string_view description;
    desc_link next;                // the next entry of the same bucket
};

// The entry a link (not 0) names.
desc_entry desc_entry_at(desc_link link);

// The description of one entry line as the listing shows it: the text
// after the entry line's columns, and the continuation lines that follow
// the entry line. The texts are the table's (valid until it is freed) or
// whoever filled them in.
struct entry_description {
    bool found = false;  // false: the line shows the text for none
    std::string_view text;
    std::vector<std::string_view> more;
};

// The description of a name (given in lower case) in the table, as the
// chain walk of its bucket finds it.
void find_description(const char* name, entry_description& found);
// Appends the description column of an entry line ("   %s\n" with the
// text, or with the text for none) and then each continuation line, at
// the description column (35 blanks, 41 with file times).
void append_description(std::string& line, const entry_description& description);

// Ends the run for want of memory for a descriptions table, saying so.
[[noreturn]] void out_of_memory();
// Bucket of a name (given in lower case), 0 to 252, in 16-bit arithmetic.
int desc_hash(const char* name);
// Empties every bucket without freeing (only while the table is empty).
void clear_descriptions();
// Reads the descriptions file to its end, adding one entry per usable line
// (and, with long descriptions, its continuation lines to it).
void load_descriptions(host::text_file& file);
// The table of a descriptions file's bytes in a folder's value, touching
// nothing shared, from the same bytes load_descriptions would read; null
// when no memory is left for it (nothing is written and the run goes on).
std::unique_ptr<host::prepared_text> prepare_descriptions(host::text_file& bytes);
// Lookups go to such a table, until free_descriptions or
// clear_descriptions; the table must outlive that.
void use_descriptions(host::prepared_text& table);
// Touching nothing shared: what find_description will find in such a table for a
// name as the folder spells it (lower-cased as the walk does).
bool note_description(host::prepared_text& table, const char* name, std::uint32_t& note);
// The description find_description finds, from such a note, in the table
// in use (the one the note was made in).
void describe_noted(std::uint32_t note, entry_description& found);
// The same, touching nothing shared, in the table that the note was made in (none:
// no description).
void describe_noted_in(const host::prepared_text* table, std::uint32_t note, entry_description& found);
// Notes that the folder being listed holds an entry of this name (as the
// folder spells it), for offline_names.
void note_folder_entry(const char* name);
// The same for an entry whose description was found from the folder's
// value already (its note, as describe_noted takes it): no second look-up.
void note_folder_noted(std::uint32_t note);
// The names the table in use describes that no noted entry has, whatever
// their case: as the file spells them, in its order, each once.
void offline_names(std::vector<std::string_view>& names);
// Touching nothing shared: the names such a table describes that none of
// the entries found (as note_description notes them; sorted here) finds,
// whatever their case: as the file spells them, in its order, each once.
void offline_names_in(host::prepared_text& table, std::vector<std::uint32_t>& found,
                      std::vector<std::string_view>& names);
// Frees every entry and empties the table.
void free_descriptions();

}  // namespace lumbra
