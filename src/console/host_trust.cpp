// Trust: what a run as root refuses where others may put files, and the
// opens that keep to it. The board's own user, and through it the callers'
// uploads, may write into the file areas and perhaps into the destination's
// folder. A run as root must not be turned against its host through what
// was put there: a link to /etc/shadow as the listing, a link to a
// root-only file as a banner, a FIFO as an access file, a link to
// /dev/zero as a descriptions file. Everything a run opens by path or by
// name in a folder goes through this file, so the rule is kept here alone
// (planted_here) and applied to every step of every path.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "console/host_posix.h"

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
    bool have_destination_folder = false;
    file_id destination_folder;
};

watched_places places;

// Links followed on one path before it counts as a loop, as the host does.
constexpr int link_limit = 40;

struct place {
    std::string path;  // the host path, ending with "/"
    bool inside;       // the root folder or a folder below it
    bool destination;  // the destination's folder
    bool watched() const { return inside || destination; }
};

// The folders from "/" down to where the lookup stands, the last one held
// open by its place: ".." takes the last one off, so the path kept is the
// one the host would have walked. One descriptor at a time, however deep.
class chain {
public:
    chain() { restart(); }
    ~chain() { let_go(); }
    chain(const chain&) = delete;
    chain& operator=(const chain&) = delete;

    bool restart()
    {
        let_go();
        places_.clear();
        int fd = open_retrying("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            error_ = errno;
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        fd_ = fd;
        places_.push_back({"/", is_root(st), is_destination_folder(st)});
        return true;
    }
    bool ok() const { return fd_ >= 0; }
    int error() const { return error_; }
    int fd() const { return fd_; }
    const place& here() const { return places_.back(); }
    bool up()
    {
        if (places_.size() == 1)
            return true;
        int parent = openat_retrying(fd_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) {
            error_ = errno;
            return false;
        }
        ::close(fd_);
        fd_ = parent;
        places_.pop_back();
        return true;
    }
    void down(int fd, const std::string& name, const struct stat& st)
    {
        const place& from = places_.back();
        place next{from.path + name + "/", from.inside || is_root(st), is_destination_folder(st)};
        places_.push_back(std::move(next));
        ::close(fd_);
        fd_ = fd;
    }
    // Takes the descriptor of the last folder, which the chain no longer closes.
    int take()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    // A root that could not be told is taken to be "/": all is watched.
    static bool is_root(const struct stat& st)
    {
        return places.named && (!places.root_known || id_of(st) == places.root);
    }
    static bool is_destination_folder(const struct stat& st)
    {
        return places.have_destination_folder && id_of(st) == places.destination_folder;
    }
    void let_go()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    std::vector<place> places_;
    int fd_ = -1;
    int error_ = 0;
};

// The components of a path, in order; empty ones and "." dropped.
void push_components(std::deque<std::string>& todo, const std::string& path)
{
    std::deque<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > pos && path.compare(pos, end - pos, ".") != 0)
            parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

// The target of the link open (by its place) on fd.
bool read_link(int fd, std::string& target)
{
    char buffer[PATH_MAX];
    ssize_t n = ::readlinkat(fd, "", buffer, sizeof buffer);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return false;
    target.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

// Opens a file for reading for real. fd holds it by its place (or is open
// on it without waiting, O_NONBLOCK) and is closed. The open goes through
// the process's own view of its descriptors, so that it is that very file
// and nothing put in its place since; a FIFO of root's then waits for its
// writer as any open of it would. Without that view, the name is opened
// again, without waiting, and must still be the same file.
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

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The folder the lookup ended in, held by its place on fd, as the kind asks.
void open_as_folder(int fd_place, const place& last, open_kind kind, found_object& out)
{
    out.path = last.path;
    out.watched = last.watched();
    if (kind == open_kind::look_up) {
        ::close(fd_place);
        out.status = open_status::opened;
        return;
    }
    if (kind == open_kind::file) {
        // A folder is no text file.
        ::close(fd_place);
        out.status = open_status::not_there;
        return;
    }
    // The folder itself, opened again through its place.
    int fd = openat_retrying(fd_place, ".", folder_flags);
    if (fd < 0 && errno == EACCES && kind == open_kind::folder) {
        out.fd = fd_place;  // held by its place alone
        out.status = open_status::opened;
        return;
    }
    int err = errno;
    ::close(fd_place);
    if (fd < 0) {
        out.status = status_of_error(err);
        return;
    }
    out.fd = fd;
    out.listable = true;
    out.status = open_status::opened;
}

}  // namespace

bool trust_checks() { return places.named && places.as_root; }

bool planted_here(const struct stat& st, bool watched)
{
    return watched && trust_checks() && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && st.st_uid != 0;
}

found_object open_trusted(const std::string& path, open_kind kind, bool watched_from_start)
{
    found_object out;
    std::deque<std::string> todo;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) {
            out.status = status_of_error(errno);
            return out;
        }
        push_components(todo, path);
        push_components(todo, cwd);
    } else {
        push_components(todo, path);
    }
    chain steps;
    if (!steps.ok()) {
        out.status = status_of_error(steps.error());
        return out;
    }
    int links = 0;
    // Once a link that lies in a watched place is followed, everything it
    // leads through is part of the areas too: root's link to a folder
    // elsewhere links that folder in, with whatever others put there.
    bool via_watched = watched_from_start;
    auto watched = [&](const place& p) { return via_watched || p.watched(); };
    while (!todo.empty()) {
        std::string name = std::move(todo.front());
        todo.pop_front();
        if (name == "..") {
            if (!steps.up()) {
                out.status = status_of_error(steps.error());
                return out;
            }
            continue;
        }
        const place& here = steps.here();
        int fd = openat_retrying(steps.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            bool failed = false;
            auto match = other_spelling(here.path, name, steps.fd(), watched(here), &failed);
            if (failed) {
                out.status = open_status::failed;
                return out;
            }
            if (match) {
                name = std::move(*match);
                fd = openat_retrying(steps.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            } else {
                errno = ENOENT;
            }
        }
        if (fd < 0) {
            int err = errno;
            if (err == ENOENT && todo.empty() && kind == open_kind::look_up) {
                // A destination yet to be made, in a folder that is there.
                out.path = here.path + name;
                out.watched = watched(here);
                out.status = open_status::opened;
                return out;
            }
            out.status = status_of_error(err);
            return out;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            out.status = status_of_error(errno);
            ::close(fd);
            return out;
        }
        if (planted_here(st, watched(here))) {
            ::close(fd);
            out.status = open_status::not_there;
            return out;
        }
        if (S_ISLNK(st.st_mode)) {
            via_watched = watched(here);
            std::string target;
            bool read = read_link(fd, target);
            ::close(fd);
            if (!read || ++links > link_limit) {
                out.status = read ? open_status::not_there : status_of_error(errno);
                return out;
            }
            if (!target.empty() && target[0] == '/' && !steps.restart()) {
                out.status = status_of_error(steps.error());
                return out;
            }
            push_components(todo, target);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            steps.down(fd, name, st);
            continue;
        }
        if (!todo.empty()) {
            ::close(fd);
            out.status = open_status::not_there;
            return out;
        }
        // The object itself, neither a folder nor a link.
        out.path = here.path + name;
        out.watched = watched(here);
        if (kind == open_kind::look_up) {
            ::close(fd);
            out.status = open_status::opened;
            return out;
        }
        if (kind != open_kind::file) {
            ::close(fd);
            out.status = open_status::not_there;
            return out;
        }
        out.fd = reopen_file(fd, steps.fd(), name.c_str());
        out.status = out.fd < 0 ? status_of_error(errno) : open_status::opened;
        return out;
    }
    place last = steps.here();
    last.inside = last.inside || via_watched;
    open_as_folder(steps.take(), last, kind, out);
    return out;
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
    if (planted_here(st, true)) {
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

void trust_areas(const char* root_dos, const char* destination_dos)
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
    auto destination = resolve_dos(destination_dos, true);
    if (destination) {
        std::size_t slash = destination->rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : destination->substr(0, slash);
        if (::stat(folder.c_str(), &st) == 0) {
            named.have_destination_folder = true;
            named.destination_folder = id_of(st);
        }
    }
    places = named;
}

bool destination_trusted(const char* dos_path)
{
    using namespace posix;
    if (!trust_checks())
        return true;
    auto spelled = host_path(dos_path);
    if (!spelled)
        return true;
    return open_trusted(spelled->empty() ? std::string(".") : *spelled, open_kind::look_up).status ==
           open_status::opened;
}

}  // namespace lumbra::host
