// The summary of the run's settings that the console shows before the
// walk: the DOS program's lines, the line of the options the host adds,
// and the line of the other outputs.
#pragma once

namespace lumbra {

// The listing's name in the root when /dest= names none.
constexpr const char* default_listing_name = "allfiles.txt";

void write_summary();
// The ZIP, JSON, HTML and feed files in effect on one line, each path as
// the destination's is shown; nothing when none is.
void write_outputs_summary();

}  // namespace lumbra
