// Trust: the step-by-step lookup of a path in a run as root. Each
// component is opened by its place in the folder the lookup stands in,
// without following anything, and held against the one check
// (planted_here, host_trust.cpp) before the lookup goes on: a link is read
// and its target looked up the same way, a folder is gone down into, and
// only the last object is opened for real.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include "console/host_posix.h"
#include "console/host_trust_parts.h"

namespace lumbra::host::posix {
namespace {

// Links followed on one path before it counts as a loop, as the host does.
constexpr int link_limit = 40;

struct place {
    std::string path;  // the host path, ending with "/"
    bool inside;       // the root folder or a folder below it
    bool output;       // the folder of an output
    bool watched() const { return inside || output; }
};

// The folders from "/" down to where the lookup stands, the last one held
// open by its place: ".." takes the last one off, so the path kept is the
// one the host would have walked. One descriptor at a time, however deep.
class chain {
public:
    chain() { restart(); }
    ~chain() { close_held(); }
    chain(const chain&) = delete;
    chain& operator=(const chain&) = delete;

    bool restart()
    {
        close_held();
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
        places_.push_back({"/", is_area_root(st), is_output_folder(st)});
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
        place next{from.path + name + "/", from.inside || is_area_root(st), is_output_folder(st)};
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
    void close_held()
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

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The folder the lookup ended in, held by its place on fd, as the kind asks.
void open_as_folder(int fd_place, const place& last, open_kind kind, found_object& out)
{
    out.path = last.path;
    out.watched = last.watched();
    out.inside = last.inside;
    if (kind == open_kind::look_up) {
        ::close(fd_place);
        out.status = open_status::opened;
        return;
    }
    if (kind == open_kind::file || kind == open_kind::place) {
        // A folder is no text file, and is not written as one.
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
    // The place of a file to write is an output's folder, watched however
    // the path reached it.
    auto watched = [&](const place& p) {
        return via_watched || p.watched() || (kind == open_kind::place && todo.empty());
    };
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
            if (err == ENOENT && todo.empty() && (kind == open_kind::look_up || kind == open_kind::place)) {
                // A destination yet to be made, in a folder that is there.
                out.path = here.path + name;
                out.watched = watched(here);
                out.status = open_status::opened;
                if (kind == open_kind::place) {
                    out.name = std::move(name);
                    out.fd = steps.take();
                }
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
        if (planted_here(st, watched(here), steps.fd())) {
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
        if (kind == open_kind::look_up || kind == open_kind::place) {
            ::close(fd);
            out.status = open_status::opened;
            if (kind == open_kind::place) {
                out.name = std::move(name);
                out.fd = steps.take();
            }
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

}  // namespace lumbra::host::posix
