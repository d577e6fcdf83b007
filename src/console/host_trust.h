// Trust: the places where others may put files, in a run as root, and the
// host's limits on paths.
#pragma once

#include <cstddef>

namespace lumbra::host {

// The run names, once, the places where others may put files: the file
// areas, the root folder and everything below it; the folder of each
// output joins them as the output is opened. From then on a run as
// root (effective user 0) takes a symbolic link, FIFO, device or socket
// that another user owns in those places as not there, and so a regular
// file with more than one link that its folder's owner does not own: it is
// never followed, opened or listed, and as an output it is refused.
// Whoever may write into an area so cannot make the run write, create or
// disclose another file. The paths leading to those places are the
// operator's and are followed as they are. A run as any other user is not
// affected.
void trust_areas(const char* root_dos);

// The longest path the host can open.
std::size_t path_limit();
// The length of a DOS path once mapped onto the host (its drive folder in
// place of the drive prefix).
std::size_t host_path_length(const char* dos_path);

}  // namespace lumbra::host
