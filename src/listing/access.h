// The access line of a directory: which callers may see it.
#pragma once

#include "console/host.h"

namespace lumbra {

// The open access file of the directory being walked.
extern host::text_stream access_stream;

// Judges the first line of access_stream against the run's levels, groups
// and password setting, writing a verdict text for each token on the
// directory's console line. 1 lists the directory; 0 skips it, with the
// reason written and the console line ended.
int check_access();

}  // namespace lumbra
