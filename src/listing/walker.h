// The walk of the file areas: one section of the listing per directory
// that the run's callers may see, depth first, parent before children.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/host.h"
#include "listing/walk_events.h"

namespace lumbra {

class folder_source;

// Lists the directory at path (a DOS path ending with a backslash) and walks
// on into its sub-directories, taking each from folders, telling the
// writers of every section and entry and of the walk's end. 1 when it was
// listed, 0 when skipped.
int scan_directory(const char* path, walk_writer& writers, folder_source& folders);

// The longest name the walk puts after a folder's path.
std::size_t longest_appended_name();

// Copies the rest of source into dest, line by line, unchanged.
void copy_text_file(host::text_file& source, host::text_file& dest);

// A file opened to be copied into the listing, or none when it is the
// listing itself: a listing never copies itself without end.
host::text_stream unless_listing(host::text_stream stream);
// Tells the writers the rest of source, a line a piece, then its end; a
// read error ends the run before the end is told.
void copy_to_writers(host::text_file& source, const char* dos_path, walk_writer& writers);
// Tells the writers the rest of source as bytes of the listing alone, a
// line a piece; a read error ends the run.
void copy_listing_text(host::text_file& source, const char* dos_path, walk_writer& writers);

}  // namespace lumbra
