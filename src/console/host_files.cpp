// Files: text streams over host descriptors, folders held open for the
// files in them, and the listing written where callers never see it half
// done.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/host_posix.h"
#include "run/names.h"

namespace lumbra::host {
namespace posix {
namespace {

class fd_file : public text_file {
public:
    explicit fd_file(int fd, bool bytes = false) : fd_(fd)
    {
        if (bytes)
            keep_bytes();
    }
    ~fd_file() override { close(); }

    bool identity(file_id& id) const override
    {
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0)
            return false;
        id = id_of(st);
        return true;
    }

protected:
    long fill(char* buffer, std::size_t size) override
    {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, size);
            if (n < 0 && errno == EINTR)
                continue;
            return static_cast<long>(n);
        }
    }
    bool store(const char* data, std::size_t size) override
    {
        while (size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool release(bool) override
    {
        if (fd_ < 0)
            return true;
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

    int fd_;
};

// A listing written to a hidden file beside its destination and renamed
// onto it once complete, so that the destination is only ever the old
// listing or the whole new one.
class published_file final : public fd_file {
public:
    published_file(int fd, std::string temp, std::string destination, bool bytes)
        : fd_file(fd, bytes), temp_(std::move(temp)), destination_(std::move(destination))
    {
    }
    ~published_file() override { discard(); }

protected:
    bool release(bool written) override
    {
        bool ok = written && ::fsync(fd_) == 0;
        ok = fd_file::release(written) && ok;
        signal_hold hold;
        if (ok)
            ok = ::rename(temp_.c_str(), destination_.c_str()) == 0;
        if (!ok)
            ::unlink(temp_.c_str());
        forget_unpublished(temp_.c_str());
        return ok;
    }

private:
    std::string temp_, destination_;
};

}  // namespace

int open_retrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int openat_retrying(int at, const char* name, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::openat(at, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A stream for an open descriptor; none for a folder, which is no text file.
text_stream stream_of(int fd, bool bytes)
{
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<fd_file>(fd, bytes);
}

}  // namespace posix

using namespace posix;

namespace {

int open_reading(const std::string& path) { return open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC); }

}  // namespace

// A folder is held open for reading, so that its search reads the very
// descriptor its files are opened through. One that may be entered but not
// read is held by its place alone where the host can: its files then open
// as a path would allow, and its search finds nothing, as one by path would.
constexpr int folder_read_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#ifdef O_PATH
constexpr int folder_place_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_place_flags = folder_read_flags;
#endif

namespace {

int open_folder_handle(const std::string& path)
{
    int fd = open_retrying(path.c_str(), folder_read_flags);
    if (fd < 0 && errno == EACCES && folder_place_flags != folder_read_flags)
        fd = open_retrying(path.c_str(), folder_place_flags);
    return fd;
}

}  // namespace

std::unique_ptr<folder> open_folder(const char* dos_path)
{
    std::string path;
    int fd = open_dos_found(dos_path, open_folder_handle, &path);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<folder>(new folder(fd, path));
}

folder::~folder() { ::close(handle_); }

bool folder::identity(folder_id& id)
{
    struct stat st;
    if (fstat(handle_, &st) != 0)
        return false;
    id = id_of(st);
    // An entry added or removed moves both stamps; the change stamp cannot
    // be set back by anyone.
    modified_ = time_of(st.st_mtim);
    changed_ = time_of(st.st_ctim);
    stamped_ = true;
    return true;
}

bool folder::changed() const
{
    struct stat st;
    return !stamped_ || fstat(handle_, &st) != 0 || time_of(st.st_mtim) != modified_ ||
           time_of(st.st_ctim) != changed_;
}

text_stream folder::open_text(const char* name) const
{
    if (std::strpbrk(name, "\\/")) {
        // A name that holds separators is a path below this folder, as it
        // would be once put after the folder's DOS path.
        std::string path = host_path_ + '/';
        for (const char* p = name; *p; ++p)
            path += *p == '\\' ? '/' : *p;
        return stream_of(open_found(std::move(path), open_reading));
    }
    int fd = openat_retrying(handle_, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        auto match = other_spelling(host_path_, name, handle_);
        if (match)
            fd = openat_retrying(handle_, match->c_str(), O_RDONLY | O_CLOEXEC);
    }
    return stream_of(fd);
}

text_stream open_text(const char* dos_path, const char* mode)
{
    bool reading = mode[0] == 'r';
    int flags = O_CLOEXEC;
    if (reading)
        flags |= O_RDONLY;
    else if (mode[0] == 'w')
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else
        flags |= O_WRONLY | O_CREAT | O_APPEND;
    int fd = -1;
    if (reading) {
        fd = open_dos_found(dos_path, open_reading);
    } else {
        // An existing file of another spelling is the one written.
        auto path = resolve_dos(dos_path, true);
        if (path)
            fd = open_retrying(path->c_str(), flags);
    }
    return stream_of(fd);
}

namespace {

// The hidden file a listing is written to before it is published: in the
// destination's folder, "." and the destination's name (cut short so the
// suffix fits) and a unique suffix. -1 when no file can be made there.
int make_unpublished(const std::string& destination, const struct stat* old, std::string& temp)
{
    std::size_t slash = destination.rfind('/');
    std::string folder = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
    std::string name = destination.substr(folder.size()).substr(0, 200);
    temp = folder + "." + name + ".XXXXXX";
    mode_t keep;
    if (old) {
        keep = old->st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        keep = 0666 & ~mask;
    }
    int fd;
    {
        signal_hold hold;
        fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        note_unpublished(temp.c_str());
    }
    // Owner and group only where the host allows it (a run as root); then
    // the permission bits, which a change of owner may have cleared.
    if (old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
        // Kept as the run's own (the group alone when the run is one of its members).
    }
    if (::fchmod(fd, keep) != 0) {
        signal_hold hold;
        ::close(fd);
        ::unlink(temp.c_str());
        forget_unpublished(temp.c_str());
        return -1;
    }
    return fd;
}

// In a folder with the sticky bit (a shared area such as /tmp) only root and
// the owners of the file or of the folder may rename onto a file; anybody
// else who may write the listing writes it in place.
bool may_replace(const std::string& destination, const struct stat& old)
{
    uid_t me = ::geteuid();
    if (me == 0 || old.st_uid == me)
        return true;
    std::size_t slash = destination.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : destination.substr(0, slash);
    struct stat dir;
    if (::stat(folder.c_str(), &dir) != 0)
        return true;
    return !(dir.st_mode & S_ISVTX) || dir.st_uid == me;
}

}  // namespace

namespace {

// Every file the run publishes, the listing and the other outputs alike:
// bytes says whether line ends are turned.
text_stream open_published(const char* dos_path, bool append, bool bytes)
{
    if (append)
        return bytes ? nullptr : open_text(dos_path, "a");
    auto path = resolve_dos(dos_path, true);
    if (!path)
        return nullptr;
    struct stat st;
    bool exists = ::lstat(path->c_str(), &st) == 0;
    if ((exists && S_ISREG(st.st_mode)) || (!exists && errno == ENOENT)) {
        // A listing the run may not write (read-only, say) is not replaced
        // behind its owner's back just because its folder lets files be made.
        if (exists) {
            int probe = open_retrying(path->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            if (probe < 0)
                return nullptr;
            ::close(probe);
        }
        if (!exists || may_replace(*path, st)) {
            std::string temp;
            int fd = make_unpublished(*path, exists ? &st : nullptr, temp);
            if (fd >= 0)
                return std::make_unique<published_file>(fd, std::move(temp), *path, bytes);
        }
    }
    return stream_of(open_retrying(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC), bytes);
}

}  // namespace

text_stream open_listing(const char* dos_path, bool append) { return open_published(dos_path, append, false); }

text_stream open_output(const char* dos_path) { return open_published(dos_path, false, true); }

bool folder_readable(const char* dos_path)
{
    auto path = resolve_dos(dos_path, false);
    if (!path)
        return false;
    int fd = open_retrying(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

}  // namespace lumbra::host
