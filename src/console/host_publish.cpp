// Publication: the listing and the other outputs written where callers
// never see them half done. Each goes to a hidden file beside its
// destination, flushed to disk and renamed onto it once whole; a
// destination that cannot be replaced so is written in place, and one
// appended to is cut back when the run fails. A link is published onto
// the file it leads to; hidden files that earlier runs left are removed.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "console/host_posix.h"

namespace lumbra::host {

using namespace posix;

namespace {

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
    bool may_write_behind() const override { return true; }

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

}  // namespace lumbra::host
