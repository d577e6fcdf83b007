// Publication: the files the run writes as its outputs. A published one
// goes to a hidden file and takes its destination's place by a rename in
// the folder held open; one written in place keeps what was written; one
// appended to is cut back unless published. Each is known to the others
// while it is open, so that no two outputs of a run are one file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "console/host_publish.h"
#include "run/names.h"

namespace lumbra::host::posix {

bool destination_id::same_as(const destination_id& other) const
{
    return (folder == other.folder && equal_folded(name, other.name)) ||
           (exists && other.exists && file == other.file);
}

namespace {

// The destinations of the outputs open in this process.
std::mutex open_destinations_lock;
std::vector<const destination_id*> open_destinations;

}  // namespace

bool destination_open(const destination_id& id)
{
    std::lock_guard<std::mutex> hold(open_destinations_lock);
    for (const destination_id* other : open_destinations)
        if (other->same_as(id))
            return true;
    open_destinations.reserve(open_destinations.size() + 1);
    return false;
}

namespace {

// The files that published ones took the place of, held open until
// close_replaced(): a rename onto a file would free its blocks then and
// there, one file after another.
std::mutex replaced_lock;
std::vector<int> replaced_files;

// A file the run writes as one of its outputs: its destination is known
// to the others until it is closed. Made only after destination_open.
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
    // Kept for close_replaced() when it was replaced, closed at once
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

}  // namespace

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

namespace {

// An output written in place onto what cannot be written at an offset (a
// FIFO, a terminal, a device): its bytes wait in a scratch file, where
// they can be put in their places, and go to the destination, in order,
// when it is closed, whole or as far as they got.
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
        return write_all_at(spool_, at, data, size);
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

}  // namespace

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

text_stream make_published(int fd, int slot, place where, std::string temp, destination_id id, bool bytes)
{
    return std::make_unique<published_file>(fd, slot, std::move(where), std::move(temp), std::move(id), bytes);
}

}  // namespace lumbra::host::posix

namespace lumbra::host {

void close_replaced()
{
    std::vector<int> files;
    {
        std::lock_guard<std::mutex> held(posix::replaced_lock);
        files.swap(posix::replaced_files);
    }
    std::vector<std::thread> closing;
    // The threads start with the ending signals held off, as every thread
    // beside the walk's does.
    posix::signal_hold hold;
    for (int fd : files) {
        try {
            closing.emplace_back([fd] { ::close(fd); });
        } catch (const std::exception&) {
            // No thread: closed here.
            ::close(fd);
        }
    }
    for (std::thread& t : closing)
        t.join();
}

}  // namespace lumbra::host
