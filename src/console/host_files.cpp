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
    explicit fd_file(int fd) : fd_(fd) {}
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
    published_file(int fd, std::string temp, std::string destination)
        : fd_file(fd), temp_(std::move(temp)), destination_(std::move(destination))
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
        forget_unpublished();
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
text_stream stream_of(int fd)
{
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<fd_file>(fd);
}

}  // namespace posix

using namespace posix;

namespace {

// A stream for what an open found, and what came of it: a folder is no
// text file, so it is not there.
text_stream stream_found(int fd, open_status& status)
{
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        status = status_of_error(errno);
        ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        status = open_status::not_there;
        ::close(fd);
        return nullptr;
    }
    status = open_status::opened;
    return std::make_unique<fd_file>(fd);
}

}  // namespace

// A folder is held open for reading, so that its search reads the very
// descriptor its files are opened through. One that may be entered but not
// read is held by its place alone where the host can: its files then open
// as a path would allow, and its search finds nothing, as one by path would.
std::unique_ptr<folder> open_folder(const char* dos_path, open_status& status)
{
    found_object found = open_dos_found(dos_path, open_kind::folder);
    status = found.status;
    if (found.fd < 0)
        return nullptr;
    if (!found.path.empty() && found.path.back() == '/' && found.path.size() > 1)
        found.path.pop_back();
    return std::unique_ptr<folder>(new folder(found.fd, found.path, found.watched, found.listable));
}

std::unique_ptr<folder> open_folder(const char* dos_path)
{
    open_status status;
    return open_folder(dos_path, status);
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

text_stream folder::open_text(const char* name, open_status& status) const
{
    if (std::strpbrk(name, "\\/")) {
        // A name that holds separators is a path below this folder, as it
        // would be once put after the folder's DOS path.
        std::string path = host_path_ + '/';
        for (const char* p = name; *p; ++p)
            path += *p == '\\' ? '/' : *p;
        found_object found = trust_checks() ? open_trusted(path, open_kind::file, watched_)
                                            : open_found(std::move(path), open_kind::file);
        status = found.status;
        return stream_found(found.fd, status);
    }
    int fd = open_entry(handle_, host_path_ + '/', name, watched_, status);
    return stream_found(fd, status);
}

text_stream folder::open_text(const char* name) const
{
    open_status status;
    return open_text(name, status);
}

text_stream open_text(const char* dos_path, open_status& status)
{
    found_object found = open_dos_found(dos_path, open_kind::file);
    status = found.status;
    return stream_found(found.fd, status);
}

text_stream open_text(const char* dos_path, const char* mode)
{
    if (mode[0] == 'r') {
        open_status status;
        return open_text(dos_path, status);
    }
    int flags = O_CLOEXEC | O_WRONLY | O_CREAT | (mode[0] == 'w' ? O_TRUNC : O_APPEND);
    // An existing file of another spelling is the one written.
    auto path = resolve_dos(dos_path, true);
    if (!path)
        return nullptr;
    return stream_of(open_retrying(path->c_str(), flags));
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
        forget_unpublished();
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

text_stream open_listing(const char* dos_path, bool append)
{
    if (!destination_trusted(dos_path))
        return nullptr;
    if (append)
        return open_text(dos_path, "a");
    auto path = resolve_dos(dos_path, true);
    if (!path)
        return nullptr;
    struct stat st;
    bool exists = ::lstat(path->c_str(), &st) == 0;
    // Looked at again where it is opened: what was put there since the
    // check is held to the same rule, and no link that appeared since is
    // followed.
    if (exists && planted_here(st, true))
        return nullptr;
    int in_place_flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    if (trust_checks() && !(exists && S_ISLNK(st.st_mode)))
        in_place_flags |= O_NOFOLLOW;
    if ((exists && S_ISREG(st.st_mode)) || (!exists && errno == ENOENT)) {
        // A listing the run may not write (read-only, say) is not replaced
        // behind its owner's back just because its folder lets files be made.
        // A FIFO put in its place is not waited for.
        if (exists) {
            int probe = open_retrying(path->c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (probe < 0)
                return nullptr;
            ::close(probe);
        }
        if (!exists || may_replace(*path, st)) {
            std::string temp;
            int fd = make_unpublished(*path, exists ? &st : nullptr, temp);
            if (fd >= 0)
                return std::make_unique<published_file>(fd, std::move(temp), *path);
        }
    }
    return stream_of(open_retrying(path->c_str(), in_place_flags));
}

open_status folder_readable(const char* dos_path)
{
    found_object found = open_dos_found(dos_path, open_kind::search);
    if (found.fd >= 0)
        ::close(found.fd);
    return found.status;
}

}  // namespace lumbra::host
