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

namespace {

bool exists_as_spelled(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The names of one folder, sorted in search order, kept for the last folder
// whose names were needed, so that several control files missing as spelled
// in one folder cost one read of it. Checked against the folder's inode and
// change time, so a changed folder is read again. Each thread that reads
// folders keeps its own.
struct folder_names {
    std::string path;
    file_id id;
    wall_time changed;
    std::vector<std::string> names;
};

thread_local folder_names name_cache;

const std::vector<std::string>* names_of(const std::string& folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    if (name_cache.path == folder && name_cache.id == id_of(st) && name_cache.changed == time_of(st.st_mtim))
        return &name_cache.names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return nullptr;
    name_cache.names.clear();
    while (struct dirent* e = readdir(dir))
        name_cache.names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(name_cache.names.begin(), name_cache.names.end(),
              [](const std::string& a, const std::string& b) { return compare_folded(a.c_str(), b.c_str()) < 0; });
    name_cache.path = folder;
    name_cache.id = id_of(st);
    name_cache.changed = time_of(st.st_mtim);
    return &name_cache.names;
}

}  // namespace

std::optional<std::string> other_spelling(const std::string& folder, std::string_view name, int folder_fd)
{
    // A name spelled exactly as asked is that entry, whatever it is: a
    // dangling link is not found, rather than a case variant beside it.
    struct stat st;
    std::string spelled(name);
    if (folder_fd >= 0 ? fstatat(folder_fd, spelled.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                       : lstat((folder + spelled).c_str(), &st) == 0)
        return std::nullopt;
    const auto* names = names_of(folder.empty() ? std::string(".") : folder);
    if (names)
        for (const auto& n : *names)
            if (equal_folded(n, name))
                return n;
    return std::nullopt;
}

std::optional<std::string> resolve(const std::string& path, bool for_create)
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
            auto match = other_spelling(done, comp);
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

std::optional<std::string> resolve_dos(std::string_view dos, bool for_create)
{
    auto path = host_path(dos);
    if (!path)
        return std::nullopt;
    if (path->empty())
        return std::string(".");
    return resolve(*path, for_create);
}

}  // namespace posix

std::size_t path_limit() { return PATH_MAX; }

std::size_t host_path_length(const char* dos_path)
{
    auto path = posix::host_path(dos_path);
    return path ? path->size() : std::strlen(dos_path);
}

}  // namespace lumbra::host
