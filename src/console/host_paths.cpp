// Paths: DOS paths mapped onto host folders (drive letters), the case-blind
// lookup of each component, and the names of the last folder it read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/host_posix.h"
#include "run/names.h"

namespace lumbra::host {
namespace posix {

std::optional<std::string> host_path(std::string_view dos)
{
    std::string out;
    if (dos.size() >= 2 && dos[1] == ':' && is_drive_letter(dos[0])) {
        char var[] = "LUMBRA_DRIVE_?";
        var[sizeof var - 2] = drive_letter_upper(dos[0]);
        const char* base = std::getenv(var);
        if (!base || !*base)
            return std::nullopt;
        out = base;
        dos.remove_prefix(2);
        while (!dos.empty() && (dos.front() == '\\' || dos.front() == '/'))
            dos.remove_prefix(1);
        if (!dos.empty() && out.back() != '/')
            out += '/';
    }
    for (char c : dos)
        out += c == '\\' ? '/' : c;
    return out;
}

wall_time stamp_clock()
{
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0)
        return {};
    return time_of(now);
}

namespace {

bool exists_as_spelled(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The names of one folder, sorted in search order, kept for the last folder
// whose names were needed, so that several control files missing as spelled
// in one folder cost one read of it. Checked against the folder's inode and
// change stamp, so a changed folder is read again. A folder changed within
// the host's tick of its reading may keep its stamp; its names are then
// not kept for later, as they cannot be told from newer ones.
struct folder_names {
    std::string path;
    file_id id;
    wall_time changed;
    bool kept = false;
    std::vector<std::string> names;
};

// Each thread that reads folders keeps its own.
thread_local folder_names name_cache;

const std::vector<std::string>* names_of(const std::string& folder, int folder_fd, bool& failed)
{
    struct stat st;
    int rc = folder_fd >= 0 ? fstat(folder_fd, &st) : stat(folder.c_str(), &st);
    if (rc != 0 || !S_ISDIR(st.st_mode)) {
        failed = rc != 0 && status_of_error(errno) == open_status::failed;
        return nullptr;
    }
    if (name_cache.kept && name_cache.path == folder && name_cache.id == id_of(st) &&
        name_cache.changed == time_of(st.st_ctim))
        return &name_cache.names;
    wall_time started = stamp_clock();
    int fd = folder_fd >= 0 ? openat_retrying(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                            : open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    name_cache.kept = false;
    if (fd < 0) {
        failed = status_of_error(errno) == open_status::failed;
        return nullptr;
    }
    name_cache.names.clear();
    bool whole = read_entries(fd, [](const char* name, unsigned char) { name_cache.names.emplace_back(name); });
    ::close(fd);
    if (!whole) {
        failed = true;
        return nullptr;
    }
    std::sort(name_cache.names.begin(), name_cache.names.end(),
              [](const std::string& a, const std::string& b) { return compare_folded(a.c_str(), b.c_str()) < 0; });
    name_cache.path = folder;
    name_cache.id = id_of(st);
    name_cache.changed = time_of(st.st_ctim);
    name_cache.kept = name_cache.changed < started;
    return &name_cache.names;
}

}  // namespace

std::optional<std::string> other_spelling(const std::string& folder, std::string_view name, int folder_fd,
                                          bool watched, bool* failed)
{
    // A name spelled exactly as asked is that entry, whatever it is: a
    // dangling link is not found, rather than a case variant beside it.
    struct stat st;
    std::string spelled(name);
    auto look = [&](const std::string& entry) {
        return folder_fd >= 0 ? fstatat(folder_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                              : lstat((folder + entry).c_str(), &st) == 0;
    };
    if (look(spelled))
        return std::nullopt;
    bool broken = false;
    const auto* names = names_of(folder.empty() ? std::string(".") : folder, folder_fd, broken);
    if (broken && failed)
        *failed = true;
    if (names)
        for (const auto& n : *names)
            if (equal_folded(n, name) && !(watched && look(n) && planted_here(st, true, folder_fd)))
                return n;
    return std::nullopt;
}

std::optional<std::string> resolve(const std::string& path, bool for_create, bool* failed)
{
    if (exists_as_spelled(path))
        return path;
    std::string done = path.size() && path[0] == '/' ? "/" : "";
    std::size_t pos = done.size();
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        bool last = slash == std::string::npos;
        std::string comp = path.substr(pos, last ? std::string::npos : slash - pos);
        pos = last ? path.size() + 1 : slash + 1;
        if (comp.empty())
            continue;
        std::string next = done + comp;
        if (comp != "." && comp != ".." && !exists_as_spelled(next)) {
            auto match = other_spelling(done, comp, -1, false, failed);
            if (match)
                next = done + *match;
            else if (!(last && for_create))
                return std::nullopt;
        }
        done = next;
        if (!last)
            done += '/';
    }
    return done;
}

std::optional<std::string> resolve_dos(std::string_view dos, bool for_create, bool* failed)
{
    auto path = host_path(dos);
    if (!path)
        return std::nullopt;
    if (path->empty())
        return std::string(".");
    return resolve(*path, for_create, failed);
}

open_status status_of_error(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EACCES:
    case EPERM:
    // A socket, or a device with no driver behind it: no file to read.
    case ENXIO:
    case ENODEV:
        return open_status::not_there;
    default:
        return open_status::failed;
    }
}

namespace {

// One open of a host path as spelled, as the kind asks.
found_object open_as(const std::string& path, open_kind kind)
{
    found_object out;
    int fd = -1;
    switch (kind) {
    case open_kind::file:
        fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
        break;
    case open_kind::search:
    case open_kind::folder:
        fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        out.listable = fd >= 0;
#ifdef O_PATH
        // One that may be entered but not read is held by its place.
        if (fd < 0 && errno == EACCES && kind == open_kind::folder)
            fd = open_retrying(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
        break;
    case open_kind::look_up:
    case open_kind::place:
        break;
    }
    out.fd = fd;
    out.status = fd >= 0 ? open_status::opened : status_of_error(errno);
    if (fd >= 0)
        out.path = path;
    return out;
}

}  // namespace

found_object open_found(const std::string& path, open_kind kind)
{
    if (trust_checks())
        return open_trusted(path, kind);
    found_object out = open_as(path, kind);
    if (out.fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        bool failed = false;
        auto found = resolve(path, false, &failed);
        if (failed) {
            out.status = open_status::failed;
            return out;
        }
        if (found && *found != path)
            out = open_as(*found, kind);
    }
    return out;
}

found_object open_dos_found(std::string_view dos, open_kind kind)
{
    auto spelled = host_path(dos);
    if (!spelled)
        return {};
    return open_found(spelled->empty() ? std::string(".") : std::move(*spelled), kind);
}

}  // namespace posix

std::size_t path_limit() { return PATH_MAX; }

std::size_t host_path_length(const char* dos_path)
{
    auto path = posix::host_path(dos_path);
    return path ? path->size() : std::strlen(dos_path);
}

}  // namespace lumbra::host
