// The descriptions of the directory being listed, from its descriptions
// file, in a hash table keyed by the lower-cased file name.
#pragma once

#include "console/host.h"

namespace lumbra {

constexpr int desc_buckets = 253;

struct desc_entry {
    char name[17];         // as the descriptions file writes it, at most 15 characters
    char description[47];  // at most 44 characters
    desc_entry* next;
};

extern desc_entry* desc_table[desc_buckets];

// The open descriptions file of the directory being walked.
extern host::text_stream desc_stream;

// Bucket of a name (given in lower case), 0 to 252, in 16-bit arithmetic.
int desc_hash(const char* name);
// Empties every bucket without freeing (only while the table is empty).
void clear_descriptions();
// Reads desc_stream to its end, adding one entry per usable line.
void load_descriptions();
// Writes "   %s\n" with the name's description, or the text for none.
void print_description(const char* name);
// Frees every entry and empties the table.
void free_descriptions();

}  // namespace lumbra
