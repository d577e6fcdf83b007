// Files: text streams over host descriptors, folders held open for the
// files in them, and the listing written where callers never see it half
// done.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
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
    // With bytes, written and read byte for byte (the other outputs).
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
    published_file(int fd, int slot, std::string temp, std::string destination, const struct stat* replaced,
                   bool bytes)
        : fd_file(fd, bytes), slot_(slot), temp_(std::move(temp)), destination_(std::move(destination)),
          replaces_(replaced != nullptr), replaced_(replaced ? id_of(*replaced) : file_id{})
    {
    }
    ~published_file() override { discard(); }

    bool replaced_identity(file_id& id) const override
    {
        id = replaced_;
        return replaces_;
    }

protected:
    bool release(bool written) override
    {
        // On the disk before it takes the destination's place: after a
        // power cut the destination is the old listing or the whole new one.
        bool ok = written && ::fsync(fd_) == 0;
        ok = fd_file::release(written) && ok;
        signal_hold hold;
        if (ok)
            ok = ::rename(temp_.c_str(), destination_.c_str()) == 0;
        if (ok)
            forget_unpublished(slot_);
        else
            take_back_unpublished(slot_);
        return ok;
    }

private:
    int slot_;
    std::string temp_, destination_;
    bool replaces_;
    file_id replaced_;
};

// A destination written in place: what was written before a failure is
// kept, written out whole.
class in_place_file final : public fd_file {
public:
    using fd_file::fd_file;

protected:
    bool keeps_discarded_text() const override { return true; }
};

// A destination appended to: a run that fails, or is ended by a signal,
// cuts it back to the length it had when the run opened it, so that no
// part of a section stays behind.
class appended_file final : public fd_file {
public:
    appended_file(int fd, int slot) : fd_file(fd), slot_(slot) {}
    ~appended_file() override { close(); }

protected:
    bool release(bool written) override
    {
        {
            signal_hold hold;
            if (written)
                forget_unpublished(slot_);
            else
                take_back_unpublished(slot_);
        }
        return fd_file::release(written);
    }

private:
    int slot_;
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

folder::folder(int handle, std::string host_path, bool watched, bool listable)
    : handle_(handle), host_path_(std::move(host_path)), watched_(watched), listable_(listable)
{
}

folder::~folder() { ::close(handle_); }

bool folder::identity(folder_id& id)
{
    if (identity_looked_) {
        identity_looked_ = false;
        id = id_;
        return true;
    }
    struct stat st;
    if (fstat(handle_, &st) != 0)
        return false;
    id_ = id = id_of(st);
    // An entry added or removed moves both stamps; the change stamp cannot
    // be set back by anyone.
    modified_ = time_of(st.st_mtim);
    changed_ = time_of(st.st_ctim);
    stamped_ = true;
    return true;
}

bool folder::as_read()
{
    identity_looked_ = false;
    if (stamps_young_ || changed())
        return false;
    identity_looked_ = true;
    return true;
}

folder::part folder::ahead_part(const char* name) const
{
    if (ahead_)
        for (const auto& f : ahead_->files)
            if (f.name == name)
                return f.state;
    return part::not_read;
}

bool folder::entries_ahead() const { return ahead_ && ahead_->entries; }

std::vector<std::string> folder::ahead_sub_directories() const
{
    return ahead_ ? ahead_->folders : std::vector<std::string>{};
}

bool folder::changed() const
{
    struct stat st;
    return !stamped_ || fstat(handle_, &st) != 0 || time_of(st.st_mtim) != modified_ ||
           time_of(st.st_ctim) != changed_;
}

text_stream folder::open_text(const char* name, open_status& status) const
{
    // A file read ahead is handed on once; one that was not there is still
    // not there. Anything else is opened now.
    if (ahead_)
        for (auto& f : ahead_->files) {
            if (f.name != name)
                continue;
            if (f.state == part::there) {
                f.state = part::not_read;
                status = open_status::opened;
                return host::open_text_bytes(std::move(f.bytes), f.id, f.read_failed);
            }
            if (f.state == part::not_there || f.state == part::failed) {
                status = f.state == part::failed ? open_status::failed : open_status::not_there;
                return nullptr;
            }
        }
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

std::string folder_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string folder_or_current(const std::string& path)
{
    std::string folder = folder_of(path);
    return folder.empty() ? "." : folder;
}

// The name a hidden file of the destination begins with: "." and the
// destination's name, cut short so that the suffix still fits.
std::string hidden_stem(const std::string& destination)
{
    constexpr std::size_t kept = 200;
    std::string stem(1, '.');
    stem.append(destination, folder_of(destination).size(), kept);
    stem += '.';
    return stem;
}
constexpr std::size_t hidden_suffix_size = 6;

// The file a chain of links leads to (the path itself when it is no link).
// A link whose target cannot be read, or a chain too long, ends the chain
// where it is: opening it then fails as it would.
std::string link_target(std::string path)
{
    constexpr int most_links = 40;
    for (int hops = 0; hops < most_links; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= to.size())
            return path;
        to.resize(static_cast<std::size_t>(n));
        path = to[0] == '/' ? to : folder_of(path) + to;
    }
    return path;
}

// A file mounted onto its name (a bind-mounted file): nothing can be
// renamed onto it.
bool mount_point(const std::string& path, const struct stat& st)
{
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat dir;
    return ::stat(folder_or_current(path).c_str(), &dir) == 0 && dir.st_dev != st.st_dev;
}

// Removes the hidden files of this destination that earlier runs left
// behind (killed outright, or by a power cut): the run's own regular files
// named as its own would be, changed more than a day before this run.
void remove_stale_hidden(const std::string& destination, wall_time run_started)
{
    constexpr std::int64_t stale_seconds = 86400;
    std::string stem = hidden_stem(destination);
    int dir_fd = open_retrying(folder_or_current(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return;
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return;
    }
    uid_t me = ::geteuid();
    while (struct dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name.size() != stem.size() + hidden_suffix_size || name.substr(0, stem.size()) != stem)
            continue;
        struct stat st;
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == me && st.st_mtim.tv_sec < run_started.seconds - stale_seconds)
            ::unlinkat(dir_fd, e->d_name, 0);
    }
    ::closedir(dir);
}

// The hidden file a listing is written to before it is published: in the
// destination's folder, named by hidden_stem and a unique suffix. -1 with
// errno when no file can be made there.
int make_unpublished(const std::string& destination, const struct stat* old, std::string& temp, int& slot)
{
    temp = folder_of(destination) + hidden_stem(destination) + std::string(hidden_suffix_size, 'X');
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
        slot = note_unpublished(temp.c_str());
        if (slot < 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            errno = EMFILE;
            return -1;
        }
    }
    // Owner and group only where the host allows it (a run as root); then
    // the permission bits, which a change of owner may have cleared. A file
    // system that keeps no permission bits refuses them: the file is still
    // the one to publish.
    if (old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
        // Kept as the run's own (the group alone when the run is one of its members).
    }
    if (::fchmod(fd, keep) != 0) {
        // Kept with the bits the file was made with.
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
    struct stat dir;
    if (::stat(folder_or_current(destination).c_str(), &dir) != 0)
        return true;
    return !(dir.st_mode & S_ISVTX) || dir.st_uid == me;
}

text_stream open_appended(const std::string& path)
{
    int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode))
        return std::make_unique<in_place_file>(fd);
    int slot;
    {
        signal_hold hold;
        slot = note_appended(fd, st.st_size);
    }
    if (slot < 0) {
        ::close(fd);
        return nullptr;
    }
    try {
        return std::make_unique<appended_file>(fd, slot);
    } catch (...) {
        signal_hold hold;
        take_back_unpublished(slot);
        ::close(fd);
        throw;
    }
}

text_stream open_in_place(const std::string& path, bool bytes)
{
    // path is the file itself, links already followed: in a run as root a
    // link put in its place since is not followed.
    int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (trust_checks() ? O_NOFOLLOW : 0));
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    try {
        return std::make_unique<in_place_file>(fd, bytes);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// Every file the run publishes, the listing and the other outputs alike:
// bytes says whether line ends are turned.
text_stream open_published(const char* dos_path, bool append, wall_time run_started, bool bytes)
{
    if (!destination_trusted(dos_path))
        return nullptr;
    auto path = resolve_dos(dos_path, true);
    if (!path)
        return nullptr;
    // A link stays a link: the file it leads to is the one replaced.
    std::string target = link_target(*path);
    remove_stale_hidden(target, run_started);
    if (append)
        return open_appended(*path);
    struct stat st;
    bool exists = ::lstat(target.c_str(), &st) == 0;
    // Looked at again where it is opened: what was put there since the
    // check is held to the same rule.
    if (exists && planted_here(st, true))
        return nullptr;
    if (!(exists ? S_ISREG(st.st_mode) : errno == ENOENT))
        return open_in_place(target, bytes);
    // A listing the run may not write (read-only, say) is not replaced
    // behind its owner's back just because its folder lets files be made.
    // A FIFO put in its place is not waited for.
    if (exists) {
        int probe = open_retrying(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0)
            return nullptr;
        ::close(probe);
        if (!may_replace(target, st) || mount_point(target, st))
            return open_in_place(target, bytes);
    }
    std::string temp;
    int slot = -1;
    int fd = make_unpublished(target, exists ? &st : nullptr, temp, slot);
    if (fd < 0) {
        // Only a folder that lets the run make no file (an operator who
        // made the listing alone writable) is a reason to write in place;
        // anything else (no room, no inode, a path too long) ends the run
        // with the old listing as it was.
        return errno == EACCES || errno == EPERM ? open_in_place(target, bytes) : nullptr;
    }
    try {
        return std::make_unique<published_file>(fd, slot, std::move(temp), target, exists ? &st : nullptr, bytes);
    } catch (...) {
        signal_hold hold;
        ::close(fd);
        take_back_unpublished(slot);
        throw;
    }
}

}  // namespace

text_stream open_listing(const char* dos_path, bool append, wall_time run_started)
{
    return open_published(dos_path, append, run_started, false);
}

text_stream open_output(const char* dos_path, wall_time run_started)
{
    return open_published(dos_path, false, run_started, true);
}

open_status folder_readable(const char* dos_path)
{
    found_object found = open_dos_found(dos_path, open_kind::search);
    if (found.fd >= 0)
        ::close(found.fd);
    return found.status;
}

}  // namespace lumbra::host
