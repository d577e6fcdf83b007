// Trust: the places where others may put files, in a run as root, and the
// host's limits on paths.
#pragma once

#include <cstddef>

namespace lumbra::host {

// Names, once, the places others may write (the root and all below it;
// each output's folder joins as it is opened). A run as root then takes
// what others planted there as not there (HACKING.md, "Trust").
void trust_areas(const char* root_dos);

// The longest path the host can open.
std::size_t path_limit();
// The length of a DOS path once mapped onto the host (its drive folder in
// place of the drive prefix).
std::size_t host_path_length(const char* dos_path);

}  // namespace lumbra::host
