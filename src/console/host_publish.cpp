// Publication: the listing and the other outputs written where callers
// never see them half done. Each goes to a hidden file beside its
// destination, flushed to disk and renamed onto it once every output of
// the run is whole; a destination that cannot be replaced so is written in
// place, and one appended to is cut back when the run fails. A link is
// published onto the file it leads to; hidden files that earlier runs left
// are removed.
//
// The folder of each destination is looked up once, through the trust
// rules, and held open: the hidden file is made, renamed and removed, and
// the destination stat'ed and opened, through that descriptor by name
// alone, never by a path that a link swapped in since could redirect.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/host_publish.h"

namespace lumbra::host {

using namespace posix;

namespace {

// The name a hidden file of the destination begins with: "." and the
// destination's name, cut short so that the suffix still fits.
std::string hidden_stem(const std::string& name)
{
    constexpr std::size_t kept = 200;
    std::string stem(1, '.');
    stem.append(name, 0, kept);
    stem += '.';
    return stem;
}
constexpr std::size_t hidden_suffix_size = 6;

// Six characters no other run is likely to pick at the same time.
std::string random_suffix()
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[hidden_suffix_size];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761u + ++counter +
                             static_cast<unsigned long>(wall_clock().nanoseconds);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(seed);
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            b ^= static_cast<unsigned char>(seed >> 33);
        }
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += letters[b % (sizeof letters - 1)];
    return suffix;
}

// A file mounted onto its name (a bind-mounted file): nothing can be
// renamed onto it.
bool mount_point(const place& where, const struct stat& st, const struct stat& folder)
{
    struct statx sx;
    if (::statx(where.fd(), where.name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return folder.st_dev != st.st_dev;
}

// Removes the hidden files of this destination that earlier runs left
// behind (killed outright, or by a power cut): the run's own regular files
// named as its own would be, changed more than a day before this run.
void remove_stale_hidden(const place& where, wall_time run_started)
{
    constexpr std::int64_t stale_seconds = 86400;
    std::string stem = hidden_stem(where.name);
    int dir_fd = openat_retrying(where.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
        if (::fstatat(where.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == me && st.st_mtim.tv_sec < run_started.seconds - stale_seconds)
            ::unlinkat(where.fd(), e->d_name, 0);
    }
    ::closedir(dir);
}

// The hidden file a listing is written to before it is published: in the
// destination's folder, named by hidden_stem and a unique suffix. -1 with
// errno when no file can be made there.
int make_unpublished(const place& where, const struct stat* old, std::string& temp, int& slot)
{
    mode_t keep;
    if (old) {
        keep = old->st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        keep = 0666 & ~mask;
    }
    constexpr int tries = 100;
    int fd = -1;
    {
        signal_hold hold;
        for (int i = 0; i < tries && fd < 0; ++i) {
            temp = hidden_stem(where.name) + random_suffix();
            fd = openat_retrying(where.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 0600);
            if (fd < 0 && errno != EEXIST)
                return -1;
        }
        if (fd < 0)
            return -1;
        slot = note_unpublished(where.fd(), temp.c_str());
        if (slot < 0) {
            ::close(fd);
            ::unlinkat(where.fd(), temp.c_str(), 0);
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
bool may_replace(const struct stat& folder, const struct stat& old)
{
    uid_t me = ::geteuid();
    if (me == 0 || old.st_uid == me)
        return true;
    return !(folder.st_mode & S_ISVTX) || folder.st_uid == me;
}


// Every file the run publishes, the listing and the other outputs alike:
// bytes says whether line ends are turned. None when the destination is
// one that another output of the run already writes.
text_stream open_published(const char* dos_path, bool append, wall_time run_started, bool bytes)
{
    auto spelled = host_path(dos_path);
    if (!spelled)
        return nullptr;
    // The one lookup of the destination: its folder, and its name there
    // with links followed as the trust rules follow them.
    found_object found = open_trusted(spelled->empty() ? std::string(".") : *spelled, open_kind::place);
    if (found.status != open_status::opened || found.fd < 0) {
        if (found.fd >= 0)
            ::close(found.fd);
        return nullptr;
    }
    place where;
    try {
        where.folder = std::make_shared<descriptor>(found.fd);
    } catch (...) {
        ::close(found.fd);
        throw;
    }
    where.name = std::move(found.name);
    where.watched = found.watched;
    struct stat folder;
    if (fstat(where.fd(), &folder) != 0)
        return nullptr;
    watch_output_folder(folder);
    destination_id id{id_of(folder), where.name, false, {}};
    struct stat st;
    bool exists = ::fstatat(where.fd(), where.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return nullptr;
    // Looked at again where it is opened: a link put there since the lookup
    // is not followed, and what others planted is held to the same rule.
    if (exists && (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || planted_here(st, where.watched, where.fd())))
        return nullptr;
    if (exists) {
        id.exists = true;
        id.file = id_of(st);
    }
    if (destination_open(id))
        return nullptr;
    remove_stale_hidden(where, run_started);
    if (append)
        return open_appended(where, std::move(id));
    if (exists && !S_ISREG(st.st_mode))
        return open_in_place(where, std::move(id), bytes);
    // A listing the run may not write (read-only, say) is not replaced
    // behind its owner's back just because its folder lets files be made.
    // A FIFO put in its place is not waited for.
    if (exists) {
        int probe =
            openat_retrying(where.fd(), where.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0)
            return nullptr;
        ::close(probe);
        if (!may_replace(folder, st) || mount_point(where, st, folder))
            return open_in_place(where, std::move(id), bytes);
    }
    std::string temp;
    int slot = -1;
    int fd = make_unpublished(where, exists ? &st : nullptr, temp, slot);
    if (fd < 0) {
        // Only a folder that lets the run make no file (an operator who
        // made the listing alone writable) is a reason to write in place;
        // anything else (no room, no inode, a path too long) ends the run
        // with the old listing as it was.
        return errno == EACCES || errno == EPERM ? open_in_place(where, std::move(id), bytes) : nullptr;
    }
    // The folder stays open until the hidden file is taken back, whatever
    // becomes of the place handed on.
    std::shared_ptr<descriptor> held = where.folder;
    try {
        return make_published(fd, slot, std::move(where), std::move(temp), std::move(id), bytes);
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
