// The walk of the file areas: one section of the listing per directory
// that the run's callers may see, depth first, parent before children.
#pragma once

#include <cstdint>
#include <string>

#include "console/host.h"

namespace lumbra {

class listing_sink;

// Lists the directory at path (a DOS path ending with a backslash) and walks
// on into its sub-directories. 1 when it was listed, 0 when skipped.
int scan_directory(const char* path);

// The files and bytes of the sections that listed a file, and how many
// sections those were.
struct walk_totals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t directories = 0;
};

// What the last walk listed.
const walk_totals& listed_totals();

// Copies the rest of source into dest, line by line, unchanged; outputs,
// when given, get the same text in pieces (copied_text, then copied_end).
void copy_text_file(host::text_file& source, host::text_file& dest, listing_sink* outputs = nullptr);

// A file opened to be copied into the listing, or none when it is the
// listing itself: a listing never copies itself without end.
host::text_stream unless_listing(host::text_stream stream);
// Copies the rest of source into the listing (and to the outputs, when
// given); a read error ends the run.
void copy_into_listing(host::text_file& source, const char* dos_path, listing_sink* outputs = nullptr);

}  // namespace lumbra
