// One listed directory's section as the walk lists it. Private to the walk
// (walker.cpp, section.cpp).
#pragma once

#include <string>

#include "console/host.h"
#include "listing/walk_events.h"

namespace lumbra {

class decided_folder;

// What a section is listed with: the walk's writers, the folder's
// DOS path (for messages) and its path as the outputs name it, the totals.
struct section_walk {
    walk_writer& writers;
    walk_interest interest;
    const std::string& dos_path;
    const std::string& area;
    walk_totals& totals;
};

// The names of the sub-directories to walk into, kept from the directory's
// one search, each ended by a zero: a level keeps only these while deeper
// levels search their own folders.
using sub_directories = std::string;

// The section of a listed directory as decided (made): its start and one
// line per listed entry. A new-files listing starts the section at its
// first new file; false when it had none, so the directory got no section.
bool list_section(section_walk& walk, const host::folder& dir, const decided_folder& made, const std::string& shown);

}  // namespace lumbra
