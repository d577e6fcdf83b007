// Configuration files: option words, "#" comments and the heading tokens
// that set the listing's three heading texts. Files may name further files
// with "config=".
#pragma once

#include "console/host.h"
#include "run/fixed_text.h"

namespace lumbra {

// Reads the configuration file at path and applies it; its status line goes
// on the console. Ends the run on a file that cannot be opened or read, and
// on a bad token or word.
void read_config_file(const char* path);

// The same for an open stream (the status line already written).
void read_config_stream(host::text_file& stream);

// Reads a heading text up to the next ">" (consumed, not stored) or the end
// of the file. letter names the token in the message for a text that does
// not fit.
void read_heading_text(host::text_file& stream, fixed_text<255>& text, char letter);

}  // namespace lumbra
