// Trust: what a run as root refuses where others may put files, and the
// opens that keep to it. The board's own user, and through it the callers'
// uploads, may write into the file areas and perhaps into the destination's
// folder. A run as root must not be turned against its host through what
// was put there: a link to /etc/shadow as the listing, a link to a
// root-only file as a banner, a FIFO as an access file, a link to
// /dev/zero as a descriptions file. Everything a run opens by path or by
// name in a folder goes through this file and host_trust_lookup.cpp (the
// step-by-step lookup of a path), so the rule is kept here alone
// (planted_here) and applied to every step of every path.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "console/host_posix.h"
#include "console/host_trust_parts.h"

namespace lumbra::host {
namespace posix {
namespace {

// The places named by trust_areas, by identity, so that however a path
// reaches them (a link of the operator's, a drive letter) they are known.
struct watched_places {
    bool named = false;
    bool as_root = false;  // the run's effective user is root
    bool root_known = false;
    file_id root;
    std::vector<file_id> output_folders;  // the destination's and each other output's
};

watched_places places;

// Waits until the FIFO open on fd (as a reader, without waiting) has had a
// writer: it has bytes to read, or its writer has come and gone. A FIFO
// that never had a writer shows neither, so this waits as a blocking open
// of it would.
bool wait_for_writer(int fd)
{
    struct pollfd watch = {fd, POLLIN, 0};
    for (;;) {
        int n = ::poll(&watch, 1, -1);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace

bool trust_checks() { return places.named && places.as_root; }

bool linked_in(const struct stat& st, bool watched, uid_t folder_owner)
{
    return watched && trust_checks() && S_ISREG(st.st_mode) && st.st_nlink > 1 && st.st_uid != folder_owner;
}

bool planted_here(const struct stat& st, bool watched, int folder_fd)
{
    if (!watched || !trust_checks())
        return false;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return st.st_uid != 0;
    // Only a file linked more than once costs a stat of its folder.
    struct stat folder;
    return S_ISREG(st.st_mode) && st.st_nlink > 1 && folder_fd >= 0 && fstat(folder_fd, &folder) == 0 &&
           linked_in(st, true, folder.st_uid);
}

// A root that could not be told is taken to be "/": all is watched.
bool is_area_root(const struct stat& st)
{
    return places.named && (!places.root_known || id_of(st) == places.root);
}

void watch_output_folder(const struct stat& folder)
{
    if (places.named && !is_output_folder(folder))
        places.output_folders.push_back(id_of(folder));
}

bool is_output_folder(const struct stat& st)
{
    for (const file_id& f : places.output_folders)
        if (f == id_of(st))
            return true;
    return false;
}

void watch_of_folder_in(bool parent_inside, const struct stat& st, bool& inside, bool& watched)
{
    if (!trust_checks()) {
        inside = watched = false;
        return;
    }
    inside = parent_inside || is_area_root(st);
    watched = inside || is_output_folder(st);
}

int reopen_file(int fd, int folder_fd, const char* name)
{
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int opened = open_retrying(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0 && errno == ENOENT) {
        struct stat was, is;
        opened = openat_retrying(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (opened >= 0 && (fstat(fd, &was) != 0 || fstat(opened, &is) != 0 || !(id_of(was) == id_of(is)) ||
                            ::fcntl(opened, F_SETFL, 0) != 0)) {
            ::close(opened);
            opened = -1;
            errno = ENOENT;
        }
    }
    int err = errno;
    ::close(fd);
    errno = err;
    return opened;
}

int open_entry(int folder_fd, const std::string& folder_path, const char* name, bool watched, open_status& status)
{
    bool checked = watched && trust_checks();
    // Not waiting on a FIFO before it is known whose it is.
    int flags = O_RDONLY | O_CLOEXEC | (checked ? O_NOFOLLOW | O_NONBLOCK : 0);
    int fd = openat_retrying(folder_fd, name, flags);
    std::string match;
    if (fd < 0 && errno == ENOENT) {
        bool failed = false;
        auto other = other_spelling(folder_path, name, folder_fd, checked, &failed);
        if (failed) {
            status = open_status::failed;
            return -1;
        }
        if (other) {
            match = std::move(*other);
            name = match.c_str();
            fd = openat_retrying(folder_fd, name, flags);
        } else {
            errno = ENOENT;
        }
    }
    if (fd < 0 && checked && errno == ELOOP) {
        // A link: its target may pass through other watched folders, so it
        // is looked up step by step like any path.
        std::string path = folder_path;
        if (path.empty() || path.back() != '/')
            path += '/';
        found_object found = open_trusted(path + name, open_kind::file, true);
        status = found.status;
        return found.fd;
    }
    if (fd < 0) {
        status = status_of_error(errno);
        return -1;
    }
    status = open_status::opened;
    if (!checked)
        return fd;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        status = status_of_error(errno);
        ::close(fd);
        return -1;
    }
    if (planted_here(st, true, folder_fd)) {
        ::close(fd);
        status = open_status::not_there;
        return -1;
    }
    if (S_ISREG(st.st_mode)) {
        if (::fcntl(fd, F_SETFL, 0) == 0)
            return fd;
        status = status_of_error(errno);
        ::close(fd);
        return -1;
    }
    if (S_ISFIFO(st.st_mode)) {
        // Root's own FIFO, held open as its reader since the look: a second
        // open would wait for a writer that may already have written and
        // gone. This descriptor waits for it instead, as an open would.
        if (wait_for_writer(fd) && ::fcntl(fd, F_SETFL, 0) == 0)
            return fd;
        status = status_of_error(errno);
        ::close(fd);
        return -1;
    }
    // Root's own device: opened again, as an open of it does.
    int opened = reopen_file(fd, folder_fd, name);
    status = opened < 0 ? status_of_error(errno) : open_status::opened;
    return opened;
}

}  // namespace posix

void trust_areas(const char* root_dos)
{
    using namespace posix;
    // Named, the checks are on even where the root cannot be told (the run
    // then ends at the root anyway): they never fail open.
    watched_places named;
    named.named = true;
    named.as_root = ::geteuid() == 0;
    struct stat st;
    auto root = resolve_dos(root_dos, false);
    if (root && ::stat(root->c_str(), &st) == 0) {
        named.root = id_of(st);
        named.root_known = true;
    }
    places = std::move(named);
}

}  // namespace lumbra::host
