// Scratch files: bytes an output holds until the walk is over (the HTML
// page's sections, which follow its table of contents; the ZIP member's
// deflated bytes, which follow its header). They have no name on the host
// from the moment they are made, so no ending of the run leaves one behind.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "console/host_posix.h"

namespace lumbra::host {

namespace {

constexpr std::size_t scratch_buffer = 64 * 1024;

// The folder part of a host path ("." for none).
std::string folder_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file with no name at all where the host makes one (O_TMPFILE); else
// a named one, unlinked at once.
#ifdef O_TMPFILE
constexpr int unnamed_flags = O_TMPFILE | O_RDWR | O_CLOEXEC;
#else
constexpr int unnamed_flags = 0;
#endif

int open_unnamed(const std::string& folder)
{
    if (unnamed_flags != 0) {
        int fd = posix::open_retrying(folder.c_str(), unnamed_flags, 0600);
        if (fd >= 0)
            return fd;
    }
    std::string name = folder + "/.lumbra2-scratch.XXXXXX";
    int made = ::mkostemp(name.data(), O_CLOEXEC);
    if (made >= 0)
        ::unlink(name.c_str());
    return made;
}

}  // namespace

int posix::open_unnamed_scratch()
{
    const char* tmp = env_lookup("TMPDIR");
    return open_unnamed(tmp && *tmp ? tmp : "/tmp");
}

std::unique_ptr<scratch_file> open_scratch(const char* near_dos_path)
{
    int fd = -1;
    auto path = posix::resolve_dos(near_dos_path, true);
    if (path)
        fd = open_unnamed(folder_of(*path));
    if (fd < 0)
        fd = posix::open_unnamed_scratch();
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<scratch_file>(new scratch_file(fd));
}

scratch_file::~scratch_file() { ::close(handle_); }

bool scratch_file::flush()
{
    const char* data = pending_.data();
    std::size_t size = pending_.size();
    while (size > 0 && !failed_) {
        ssize_t n = ::write(handle_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed_ = true;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    pending_.clear();
    return !failed_;
}

void scratch_file::write(std::string_view bytes)
{
    pending_.append(bytes);
    if (pending_.size() >= scratch_buffer)
        flush();
}

bool scratch_file::read_back(byte_sink& take)
{
    if (!flush() || ::lseek(handle_, 0, SEEK_SET) != 0)
        return false;
    auto buffer = std::make_unique_for_overwrite<char[]>(scratch_buffer);
    for (;;) {
        ssize_t n = ::read(handle_, buffer.get(), scratch_buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        take.take(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    }
}

}  // namespace lumbra::host
