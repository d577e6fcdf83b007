// The ring: each thread's own io_uring, through which an upload is opened,
// read and closed as a file of the ring's own table (a direct descriptor),
// so that threads reading uploads side by side never meet on the lock of
// the process's descriptor table. Private to the archive service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace lumbra::host::posix {

// What an open through the ring came to.
enum class ring_open {
    opened,   // the upload is open in this thread's ring
    refused,  // nothing there may be read as an upload: no description
    elsewhere // the ring cannot open it as the rules ask: open it as before
};

// An upload opened through the ring: its size, and the bytes read with the
// open, from held_at to the end of the file; when that is all of it, the
// file is closed again at once (open is then false).
struct ring_file {
    std::uint64_t size = 0;
    std::uint64_t held_at = 0;
    std::unique_ptr<char[]> bytes;
    std::string_view held;
    bool open = false;
};

// Opens the regular file of that name in the folder open on folder_fd in
// this thread's ring: never through a link, never waiting on a FIFO, and
// in a watched place with the hard-link rule. With the open it reads all
// of a file no larger than whole_up_to, else its last tail bytes.
ring_open open_in_ring(int folder_fd, const char* name, bool watched, std::uint64_t whole_up_to, std::size_t tail,
                       ring_file& file);
// Up to size bytes at offset of the file open in the ring, as pread(2).
long read_in_ring(void* into, std::size_t size, std::uint64_t offset);
// Closes the file open in the ring: sent with the next open, or when the
// thread ends.
void close_in_ring();
// Whether this thread has a ring to open uploads in (io_uring, its direct
// descriptors and its open of regular files only are all there).
bool ring_is_up();

}  // namespace lumbra::host::posix
