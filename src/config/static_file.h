// The board's static file, named by the environment variable WAFFLE: the
// root of the file areas ("files") and the names of the access and
// descriptions files ("fileacc", "fileinfo").
#pragma once

#include "console/host.h"
#include "run/fixed_text.h"

namespace lumbra {

// Reads the static file. start_dir is filled from "files" only while it is
// empty; returns only when it is not. Ends the run (status 1) when WAFFLE is
// unset, the file cannot be opened or no root is found.
void read_static_file(fixed_text<80>& start_dir);

// The setting lines of an open static file; root_found tells whether a root
// is already known, and becomes true when a "files" line gives one.
void read_static_lines(host::text_file& stream, fixed_text<80>& start_dir, bool& root_found);

}  // namespace lumbra
