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
        signal_hold hold;
        bool ok = keep && ::renameat(where_.fd(), temp_.c_str(), where_.fd(), where_.name.c_str()) == 0;
        if (ok)
            forget_unpublished(slot_);
        else
            take_back_unpublished(slot_);
        slot_ = -1;
        return ok;
    }

private:
    void take_back()
    {
        signal_hold hold;
        take_back_unpublished(slot_);
        slot_ = -1;
    }

    int slot_;
    place where_;
    std::string temp_;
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

text_stream open_in_place(const place& where, destination_id id, bool bytes)
{
    int fd = openat_retrying(where.fd(), where.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (!still_allowed(fd, where, id)) {
        ::close(fd);
        return nullptr;
    }
    return make_file<in_place_file>(fd, std::move(id), bytes);
}

text_stream make_published(int fd, int slot, place where, std::string temp, destination_id id, bool bytes)
{
    return std::make_unique<published_file>(fd, slot, std::move(where), std::move(temp), std::move(id), bytes);
}

}  // namespace lumbra::host::posix
