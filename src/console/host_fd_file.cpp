// The text stream over a host descriptor: its reads, its writes at the end
// and in place, and the start of its write-back to the device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/host_posix.h"

namespace lumbra::host::posix {

fd_file::fd_file(int fd, bool bytes) : fd_(fd)
{
    if (bytes)
        keep_bytes();
}

fd_file::~fd_file() { close(); }

bool fd_file::identity(file_id& id) const
{
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0)
        return false;
    id = id_of(st);
    return true;
}

long fd_file::fill(char* buffer, std::size_t size)
{
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

namespace {

// Hands all of data to write_some (a write or a pwrite of what is left),
// again after an interrupted call; false on a failure or a call that
// wrote nothing.
template <class WriteSome>
bool write_whole(const char* data, std::size_t size, WriteSome write_some)
{
    while (size > 0) {
        ssize_t n = write_some(data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool fd_file::store(const char* data, std::size_t size)
{
    return write_whole(data, size, [this](const char* d, std::size_t n) { return ::write(fd_, d, n); });
}

bool write_all_at(int fd, std::uint64_t at, const char* data, std::size_t size)
{
    return write_whole(data, size, [fd, &at](const char* d, std::size_t n) {
        ssize_t w = ::pwrite(fd, d, n, static_cast<off_t>(at));
        if (w > 0)
            at += static_cast<std::uint64_t>(w);
        return w;
    });
}

bool fd_file::store_at(std::uint64_t at, const char* data, std::size_t size)
{
    return write_all_at(fd_, at, data, size);
}

void fd_file::start_write_back()
{
    if (fd_ >= 0)
        start_storing(fd_, 0, 0);
}

#ifdef SYNC_FILE_RANGE_WRITE
void start_storing(int fd, std::uint64_t from, std::uint64_t size)
{
    // Only a hint: a failure shows in the fsync that follows.
    (void)::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}
#else
void start_storing(int, std::uint64_t, std::uint64_t) {}
#endif

bool fd_file::release(bool)
{
    if (fd_ < 0)
        return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

}  // namespace lumbra::host::posix
