// Trust's own parts that its two files share (host_trust.cpp and
// host_trust_lookup.cpp). Private to the trust service.
#pragma once

#include <sys/stat.h>

namespace lumbra::host::posix {

// The root of the file areas named by trust_areas (every folder when it
// could not be told), and the folders of the outputs, by identity.
bool is_area_root(const struct stat& st);
bool is_output_folder(const struct stat& st);

// Opens a file for reading for real. fd holds it by its place (or is open
// on it without waiting, O_NONBLOCK) and is closed. The open goes through
// the process's own view of its descriptors, so that it is that very file
// and nothing put in its place since; a FIFO of root's then waits for its
// writer as any open of it would. Without that view, the name is opened
// again, without waiting, and must still be the same file.
int reopen_file(int fd, int folder_fd, const char* name);

}  // namespace lumbra::host::posix
