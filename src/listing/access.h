// The access line of a directory: which callers may see it.
#pragma once

#include <string>

#include "console/host.h"

namespace lumbra {

struct settings;

// What an access line says of a directory: whether it is listed, and the
// verdict texts for its console line (a refusal's reason last).
struct access_verdict {
    bool listed = false;
    std::string said;
};

// Judges the first line of a directory's access file (null: the file has
// none) against the run's levels, groups and password setting; pure.
access_verdict judge_access(const char* first_line, const settings& run);

// The same, of the first line read from an access file.
access_verdict judge_access_file(host::text_file& access);

// Judges the first line of the access file against the run's levels, groups
// and password setting, writing a verdict text for each token on the
// directory's console line. 1 lists the directory; 0 skips it, with the
// reason written and the console line ended.
int check_access(host::text_file& access);
// The same for a verdict judged already: its texts on the console line.
int say_access(const access_verdict& verdict);

}  // namespace lumbra
