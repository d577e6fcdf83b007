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
// the destination looked at and opened, through that descriptor by name
// alone, never by a path that a link swapped in since could redirect.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "console/host_posix.h"
#include "run/names.h"

namespace lumbra::host {

using namespace posix;

namespace {

// Where a published file goes: its folder, held by its place, and its
// name there.
struct place {
    std::shared_ptr<descriptor> folder;
    std::string name;
    bool watched = false;
    int fd() const { return folder->fd; }
};

// What a destination is, for telling two outputs of one run apart: its
// folder and name (letters in any case, as DOS takes a path), and the file
// that is there, when one is.
struct destination_id {
    file_id folder;
    std::string name;
    bool exists = false;
    file_id file;

    bool same_as(const destination_id& other) const
    {
        return (folder == other.folder && equal_folded(name, other.name)) ||
               (exists && other.exists && file == other.file);
    }
};

// The destinations of the outputs open in this process.
std::mutex open_destinations_lock;
std::vector<const destination_id*> open_destinations;

// Whether another output open now has that destination. Room for one
// more is made here, so that noting it (destination_file) cannot fail.
bool destination_open(const destination_id& id)
{
    std::lock_guard<std::mutex> hold(open_destinations_lock);
    for (const destination_id* other : open_destinations)
        if (other->same_as(id))
            return true;
    open_destinations.reserve(open_destinations.size() + 1);
    return false;
}

// The files that published ones took the place of, held open until
// let_go_replaced(): a rename onto a file frees its room then and there,
// one file after another.
std::mutex replaced_lock;
std::vector<int> replaced_files;

// A file the run writes as one of its outputs: its destination is known
// to the others until it is let go. Made only after destination_open.
class destination_file : public fd_file {
public:
    destination_file(int fd, destination_id id, bool bytes) : fd_file(fd, bytes), id_(std::move(id))
    {
        std::lock_guard<std::mutex> hold(open_destinations_lock);
        open_destinations.push_back(&id_);
    }
    ~destination_file() override
    {
        std::lock_guard<std::mutex> hold(open_destinations_lock);
        std::erase(open_destinations, &id_);
    }

protected:
    destination_id id_;
};

// A listing written to a hidden file beside its destination and renamed
// onto it once complete, so that the destination is only ever the old
// listing or the whole new one.
class published_file final : public destination_file {
public:
    published_file(int fd, int slot, place where, std::string temp, destination_id id, bool bytes)
        : destination_file(fd, std::move(id), bytes), slot_(slot), where_(std::move(where)), temp_(std::move(temp))
    {
    }
    ~published_file() override { discard(); }

    bool replaced_identity(file_id& id) const override
    {
        id = id_.file;
        return id_.exists;
    }

protected:
    bool may_write_behind() const override { return true; }

    // The disk starts on what was stored as the walk goes, so the fsync
    // before publication has little left to wait for.
    bool store(const char* data, std::size_t size) override
    {
        if (!fd_file::store(data, size))
            return false;
        stored_ += size;
        if (stored_ - storing_from_ >= write_back_piece) {
            start_storing(fd_, storing_from_, stored_ - storing_from_);
            storing_from_ = stored_;
        }
        return true;
    }

    bool release(bool written) override
    {
        // On the disk before it takes the destination's place: after a
        // power cut the destination is the old listing or the whole new one.
        bool ok = written && ::fsync(fd_) == 0;
        ok = fd_file::release(written) && ok;
        if (!ok)
            take_back();
        return ok;
    }

    bool commit(bool keep) override
    {
        int replaced = keep ? openat_retrying(where_.fd(), where_.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
        bool ok;
        {
            signal_hold hold;
            ok = keep && ::renameat(where_.fd(), temp_.c_str(), where_.fd(), where_.name.c_str()) == 0;
            if (ok)
                forget_unpublished(slot_);
            else
                take_back_unpublished(slot_);
            slot_ = -1;
        }
        if (replaced >= 0)
            hold_replaced(replaced, ok);
        return ok;
    }

private:
    void take_back()
    {
        signal_hold hold;
        take_back_unpublished(slot_);
        slot_ = -1;
    }

    static constexpr std::uint64_t write_back_piece = 8 * 1024 * 1024;
    // Kept for let_go_replaced() when it was replaced, let go at once
    // otherwise (or when there is no room to keep it).
    static void hold_replaced(int fd, bool replaced)
    {
        if (replaced) {
            try {
                std::lock_guard<std::mutex> held(replaced_lock);
                replaced_files.push_back(fd);
                return;
            } catch (const std::bad_alloc&) {
                // Let go here and now.
            }
        }
        ::close(fd);
    }

    int slot_;
    place where_;
    std::string temp_;
    std::uint64_t stored_ = 0, storing_from_ = 0;
};

// A destination written in place: what was written before a failure is
// kept, written out whole.
class in_place_file final : public destination_file {
public:
    using destination_file::destination_file;

protected:
    bool keeps_discarded_text() const override { return true; }
};

// A destination appended to: a run that fails, or is ended by a signal,
// cuts it back to the length it had when the run opened it, so that no
// part of a section stays behind. It stays open until it is published.
class appended_file final : public destination_file {
public:
    appended_file(int fd, int slot, destination_id id) : destination_file(fd, std::move(id), false), slot_(slot) {}
    ~appended_file() override { discard(); }

protected:
    bool release(bool written) override
    {
        if (written)
            return true;
        settle(false);
        return fd_file::release(false);
    }

    bool commit(bool keep) override
    {
        settle(keep);
        return fd_file::release(keep);
    }

private:
    void settle(bool keep)
    {
        signal_hold hold;
        if (keep)
            forget_unpublished(slot_);
        else
            take_back_unpublished(slot_);
        slot_ = -1;
    }

    int slot_;
};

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

// The file just opened for writing on fd is still one the rules allow: no
// folder, nothing another user linked or planted in a watched place.
bool still_allowed(int fd, const place& where, destination_id& id)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || planted_here(st, where.watched, where.fd()))
        return false;
    id.exists = true;
    id.file = id_of(st);
    return true;
}

template <class File, class... Rest>
text_stream make_file(int fd, Rest&&... rest)
{
    try {
        return std::make_unique<File>(fd, std::forward<Rest>(rest)...);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

text_stream open_appended(const place& where, destination_id id)
{
    // The name itself, never a link put in its place since it was looked up.
    int fd = openat_retrying(where.fd(), where.name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (!still_allowed(fd, where, id) || fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode))
        return make_file<in_place_file>(fd, std::move(id), false);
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
        return std::make_unique<appended_file>(fd, slot, std::move(id));
    } catch (...) {
        signal_hold hold;
        take_back_unpublished(slot);
        ::close(fd);
        throw;
    }
}

// An output written in place onto what cannot be written at an offset (a
// FIFO, a terminal, a device): its bytes wait in a scratch file, where
// they can be put in their places, and go to the destination, in order,
// when it is let go, whole or as far as they got.
class spooled_file final : public destination_file {
public:
    spooled_file(int fd, int spool, destination_id id) : destination_file(fd, std::move(id), true), spool_(spool) {}
    ~spooled_file() override
    {
        close();
        if (spool_ >= 0)
            ::close(spool_);
    }

protected:
    bool keeps_discarded_text() const override { return true; }
    bool store(const char* data, std::size_t size) override
    {
        if (!store_at(spooled_, data, size))
            return false;
        spooled_ += size;
        return true;
    }
    bool store_at(std::uint64_t at, const char* data, std::size_t size) override
    {
        while (size > 0) {
            ssize_t n = ::pwrite(spool_, data, size, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
            at += static_cast<std::uint64_t>(n);
        }
        return true;
    }
    void start_write_back() override {}
    bool release(bool written) override
    {
        bool ok = pass_on() && written;
        ::close(spool_);
        spool_ = -1;
        return fd_file::release(ok) && ok;
    }

private:
    // The spooled bytes to the destination.
    bool pass_on()
    {
        constexpr std::size_t piece = 64 * 1024;
        auto buffer = std::make_unique_for_overwrite<char[]>(piece);
        for (std::uint64_t at = 0; at < spooled_;) {
            ssize_t n = ::pread(spool_, buffer.get(), piece, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || !fd_file::store(buffer.get(), static_cast<std::size_t>(n)))
                return false;
            at += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    int spool_;
    std::uint64_t spooled_ = 0;
};

text_stream open_in_place(const place& where, destination_id id, bool bytes)
{
    int fd = openat_retrying(where.fd(), where.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (!still_allowed(fd, where, id)) {
        ::close(fd);
        return nullptr;
    }
    struct stat st;
    if (bytes && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        int spool = open_unnamed_scratch();
        if (spool < 0) {
            ::close(fd);
            return nullptr;
        }
        try {
            return std::make_unique<spooled_file>(fd, spool, std::move(id));
        } catch (...) {
            ::close(fd);
            ::close(spool);
            throw;
        }
    }
    return make_file<in_place_file>(fd, std::move(id), bytes);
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
        return std::make_unique<published_file>(fd, slot, std::move(where), std::move(temp), std::move(id), bytes);
    } catch (...) {
        signal_hold hold;
        ::close(fd);
        take_back_unpublished(slot);
        throw;
    }
}

}  // namespace

void let_go_replaced()
{
    std::vector<int> files;
    {
        std::lock_guard<std::mutex> held(replaced_lock);
        files.swap(replaced_files);
    }
    std::vector<std::thread> closing;
    // The threads start with the ending signals held off, as every thread
    // beside the walk's does.
    signal_hold hold;
    for (int fd : files) {
        try {
            closing.emplace_back([fd] { ::close(fd); });
        } catch (const std::exception&) {
            // No thread: let go here.
            ::close(fd);
        }
    }
    for (std::thread& t : closing)
        t.join();
}

text_stream open_listing(const char* dos_path, bool append, wall_time run_started)
{
    return open_published(dos_path, append, run_started, false);
}

text_stream open_output(const char* dos_path, wall_time run_started)
{
    return open_published(dos_path, false, run_started, true);
}

}  // namespace lumbra::host
