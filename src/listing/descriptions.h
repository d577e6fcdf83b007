// The descriptions of a folder, from its descriptions file, in a hash
// table keyed by the lower-cased file name.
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

// One description, as the table holds it (valid until the table is freed).
struct desc_entry {
    std::string_view name;         // as the descriptions file writes it
    std::string_view description;
    desc_link next;                // the next entry of the same bucket
};

// The description of one entry line as the listing shows it: the text
// after the entry line's columns, and the continuation lines that follow
// the entry line. The texts are the table's (valid until it is freed) or
// whoever filled them in.
struct entry_description {
    bool found = false;  // false: the line shows the text for none
    std::string_view text;
    std::vector<std::string_view> more;
};

// Appends the description column of an entry line ("   %s\n" with the
// text, or with the text for none) and then each continuation line, at
// the description column (35 blanks, 41 with file times).
void append_description(std::string& line, const entry_description& description);

// Ends the run for want of memory for a descriptions table, saying so.
[[noreturn]] void out_of_memory();
// Bucket of a name (given in lower case), 0 to 252, in 16-bit arithmetic.
int desc_hash(const char* name);
// One folder's descriptions table, and what frees it.
class description_table;
struct description_table_free {
    void operator()(description_table* table) const;
};
using desc_table_ptr = std::unique_ptr<description_table, description_table_free>;

// The table of a folder's descriptions file, read to its end: one entry
// per usable line (with long descriptions, its continuation lines with
// it). Null when no memory is left for it. Each folder has its own.
desc_table_ptr prepare_descriptions(host::text_file& bytes);
// The head of a bucket's chain in such a table, 0 for none, and the entry
// a link (not 0) of it names.
desc_link desc_chain(const description_table& table, int bucket);
desc_entry desc_entry_in(const description_table& table, desc_link link);
// The entry the chain walk finds in such a table for a name as the folder
// spells it (lower-cased as the walk does), as a note; 0 for none.
bool note_description(description_table& table, const char* name, std::uint32_t& note);
// The description of such a note in the table it was made in (none: no
// description).
void describe_noted_in(const description_table* table, std::uint32_t note, entry_description& found);
// The names such a table describes that none of the notes found (sorted
// here) finds, whatever their case: as the file spells them, in its
// order, each once.
void offline_names_in(description_table& table, std::vector<std::uint32_t>& found,
                      std::vector<std::string_view>& names);

}  // namespace lumbra
