// The ring (host_ring.h). Each thread that reads uploads has a ring of its
// own, made at its first upload and freed when the thread ends, whose table
// of files has one slot: the upload being read. An open, a read or a close
// there takes the ring's own lock, which no other thread wants, where the
// same calls on descriptors would all take the process's one. Where the
// host has no io_uring (an old kernel, a seccomp filter, io_uring_disabled)
// or no open of regular files only, there is no ring and uploads are
// opened as descriptors.
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/host_posix.h"
#include "console/host_ring.h"

namespace lumbra::host::posix {
namespace {

// openat2's flag for an open of a regular file only (Linux 7.2), which
// fails with EFTYPE on anything else; without it, a file in the ring could
// not be told from a device, since nothing stats a direct descriptor.
constexpr std::uint64_t regular_only = std::uint64_t{1} << 32;
constexpr int wrong_type = 134;  // EFTYPE
// The upload's flags: never a terminal, never a link, never a wait for a
// FIFO (close-on-exec is no flag of a ring's file: it is never inherited).
constexpr std::uint64_t upload_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | regular_only;
constexpr unsigned upload_slot = 0;
constexpr unsigned ring_size = 4;

class ring {
public:
    ring();
    ~ring()
    {
        if (up_)
            io_uring_queue_exit(&ring_);
    }
    ring(const ring&) = delete;
    ring& operator=(const ring&) = delete;

    bool up() const { return up_; }
    // A request to fill in, whose result run puts at results[tag]; at most
    // ring_size of them before a run.
    io_uring_sqe* next(unsigned tag)
    {
        io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
        io_uring_sqe_set_data64(sqe, tag);
        ++unsent_;
        return sqe;
    }
    // The close of the upload's slot, sent before the next request.
    void close_later()
    {
        io_uring_sqe* sqe = next(dropped);
        io_uring_prep_close_direct(sqe, upload_slot);
        sqe->flags |= IOSQE_IO_HARDLINK;
    }
    // Sends the requests made and waits for all of them, each result into
    // results[its tag]. False when the ring failed: it is then freed, and
    // the thread opens its uploads as descriptors.
    bool run(int* results);

    // The tag whose result is not looked at.
    static constexpr unsigned dropped = 3;

private:
    void let_go()
    {
        io_uring_queue_exit(&ring_);
        up_ = false;
    }

    io_uring ring_{};
    bool up_ = false;
    unsigned unsent_ = 0;
};

ring::ring()
{
    // The process's first thread, the walk's, reads alone at /threads=1
    // and then without its own ring: with no other thread at the table,
    // descriptors cost less than the ring's calls.
    if (gettid() == getpid())
        return;
    // One thread sends and reaps, and its own waits run what completes.
    io_uring_params params{};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    int rc = io_uring_queue_init_params(ring_size, &ring_, &params);
    if (rc == -EINVAL) {
        params = io_uring_params{};
        rc = io_uring_queue_init_params(ring_size, &ring_, &params);
    }
    if (rc < 0)
        return;
    up_ = true;
    if (io_uring_register_files_sparse(&ring_, 1) < 0) {
        let_go();
        return;
    }
    // Its entries are then sent without a look at the descriptor table.
    io_uring_register_ring_fd(&ring_);
    // The kernel must know the open of regular files only: "/" must then
    // fail to open with EFTYPE.
    open_how how{};
    how.flags = upload_flags;
    io_uring_prep_openat2_direct(next(0), AT_FDCWD, "/", &how, upload_slot);
    int results[4] = {};
    if (run(results) && results[0] != -wrong_type)
        let_go();
}

bool ring::run(int* results)
{
    const unsigned count = unsent_;
    unsent_ = 0;
    int rc;
    do
        rc = io_uring_submit_and_wait(&ring_, count);
    while (rc == -EINTR && io_uring_sq_ready(&ring_) > 0);
    if (rc < 0 && rc != -EINTR) {
        let_go();
        return false;
    }
    for (unsigned got = 0; got < count;) {
        io_uring_cqe* cqe = nullptr;
        rc = io_uring_wait_cqe(&ring_, &cqe);
        if (rc == -EINTR)
            continue;
        if (rc < 0) {
            let_go();
            return false;
        }
        results[io_uring_cqe_get_data64(cqe)] = cqe->res;
        io_uring_cqe_seen(&ring_, cqe);
        ++got;
    }
    return true;
}

ring& this_thread_ring()
{
    thread_local ring here;
    return here;
}

}  // namespace

bool ring_is_up() { return this_thread_ring().up(); }

ring_open open_in_ring(int folder_fd, const char* name, bool watched, std::uint64_t whole_up_to, std::size_t tail,
                       ring_file& file)
{
    ring& r = this_thread_ring();
    if (!r.up())
        return ring_open::elsewhere;
    // Nothing stats the file in the ring, so its status is taken by its
    // name. In a watched place that is the opened file's only where no one
    // but root can change the folder's entries: root's folder, that no
    // group or other may write into (a write an ACL gives shows there too).
    const bool checked = watched && trust_checks();
    struct stat place;
    if (checked && (fstat(folder_fd, &place) != 0 || place.st_uid != 0 || (place.st_mode & (S_IWGRP | S_IWOTH))))
        return ring_open::elsewhere;
    // Looked at before the open, by a call of its own (the ring's statx
    // always waits for a worker thread of the kernel), so that the first
    // read goes with it.
    struct stat seen;
    if (fstatat(folder_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) || seen.st_size < 0 ||
        (checked && linked_in(seen, true, place.st_uid)))
        return ring_open::refused;
    file.size = static_cast<std::uint64_t>(seen.st_size);
    const bool whole = file.size <= whole_up_to;
    const std::uint64_t from = whole ? 0 : file.size - std::min<std::uint64_t>(tail, file.size);
    const auto want = static_cast<std::size_t>(file.size - from);
    file.held_at = from;
    file.bytes.reset(new char[want + 1]);
    enum { opened, first_read, closed };
    int results[4] = {};
    open_how how{};
    how.flags = upload_flags;
    // The read and the close go with the open, unlinked: an open that was
    // done at once (its path in the cache) left the file in its slot for
    // them; after one a worker of the kernel did, they are sent again.
    io_uring_prep_openat2_direct(r.next(opened), folder_fd, name, &how, upload_slot);
    auto read_and_close = [&] {
        if (want > 0) {
            io_uring_sqe* sqe = r.next(first_read);
            io_uring_prep_read(sqe, upload_slot, file.bytes.get(), static_cast<unsigned>(want), from);
            sqe->flags |= IOSQE_FIXED_FILE;
        }
        if (whole)
            io_uring_prep_close_direct(r.next(closed), upload_slot);
    };
    read_and_close();
    if (!r.run(results))
        return ring_open::elsewhere;
    if (results[opened] < 0)
        return ring_open::refused;
    if (want > 0 && results[first_read] == -EBADF) {
        read_and_close();
        if (!r.run(results))
            return ring_open::elsewhere;
    }
    file.open = !whole;
    if (want > 0 && results[first_read] < 0) {
        if (file.open)
            close_in_ring();
        return ring_open::refused;
    }
    // Read short: the file was cut since it was looked at, and ends there.
    file.held = std::string_view(file.bytes.get(), want > 0 ? static_cast<std::size_t>(results[first_read]) : 0);
    return ring_open::opened;
}

long read_in_ring(void* into, std::size_t size, std::uint64_t offset)
{
    ring& r = this_thread_ring();
    if (!r.up()) {
        errno = EBADF;
        return -1;
    }
    io_uring_sqe* sqe = r.next(0);
    // One read of at most a GiB, as the host's own reads are cut.
    io_uring_prep_read(sqe, upload_slot, into, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30)), offset);
    sqe->flags |= IOSQE_FIXED_FILE;
    int results[4] = {};
    if (!r.run(results)) {
        errno = EIO;
        return -1;
    }
    if (results[0] < 0) {
        errno = -results[0];
        return -1;
    }
    return results[0];
}

void close_in_ring()
{
    ring& r = this_thread_ring();
    if (r.up())
        r.close_later();
}

}  // namespace lumbra::host::posix
