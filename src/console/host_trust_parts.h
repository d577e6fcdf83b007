// Trust's own parts that its two files share (host_trust.cpp and
// host_trust_lookup.cpp). Private to the trust service.
#pragma once

#include <sys/stat.h>

namespace lumbra::host::posix {

// The root of the file areas named by trust_areas (every folder when it
// could not be told), and the folders of the outputs, by identity.
bool is_area_root(const struct stat& st);
bool is_output_folder(const struct stat& st);

// Reopens for reading the very file fd holds (O_PATH or O_NONBLOCK),
// through /proc/self/fd, else by name without blocking and checked to be
// the same file; closes fd.
int reopen_file(int fd, int folder_fd, const char* name);

}  // namespace lumbra::host::posix
