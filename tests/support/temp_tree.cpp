// Test support may use the host directly: it builds fixtures, it is not
// part of the program.
#include "support/temp_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace lumbra::test {

namespace {
// Every test sees the same local time zone as the fixture times.
const bool utc_zone = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();
}  // namespace

temp_tree::temp_tree()
{
    // Lower-case names only: option words are lower-cased, so paths shown
    // by the program then read the same as the tree's own.
    static unsigned counter = 0;
    std::string base = fs::temp_directory_path().string() + "/lumbra2-test-" + std::to_string(getpid()) + "-";
    for (;;) {
        std::string candidate = base + std::to_string(counter++);
        if (mkdir(candidate.c_str(), 0755) == 0) {
            root_ = candidate;
            break;
        }
        if (errno != EEXIST)
            throw std::runtime_error("cannot make " + candidate);
    }
}

temp_tree::~temp_tree()
{
    std::error_code ec;
    // Folders a test made unreadable must be opened up again to be removed.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
    if (ec) {
        // Trees deeper than the host's path limit: remove from inside.
        std::string cmd = "rm -rf '" + root_ + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
}

void temp_tree::write(const std::string& relative, const std::string& contents) const
{
    fs::path p = path(relative);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

void temp_tree::make_dir(const std::string& relative) const { fs::create_directories(path(relative)); }

void temp_tree::symlink(const std::string& target, const std::string& relative) const
{
    fs::path p = path(relative);
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
}

std::string temp_tree::read(const std::string& relative) const
{
    std::ifstream in(path(relative), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool temp_tree::exists(const std::string& relative) const
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path(relative), ec));
}

void temp_tree::set_mtime(const std::string& relative, std::time_t when) const
{
    struct timespec times[2] = {{when, 0}, {when, 0}};
    if (utimensat(AT_FDCWD, path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed on " + relative);
}

void temp_tree::set_all_mtimes(std::time_t when) const
{
    struct timespec times[2] = {{when, 0}, {when, 0}};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        utimensat(AT_FDCWD, it->path().c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void temp_tree::set_mode(const std::string& relative, unsigned mode) const
{
    chmod(path(relative).c_str(), static_cast<mode_t>(mode));
}

void temp_tree::clear() const
{
    for (const auto& entry : fs::directory_iterator(root_))
        fs::remove_all(entry.path());
}

void temp_tree::write_sparse(const std::string& relative, long long size) const
{
    write(relative, "");
    if (truncate(path(relative).c_str(), static_cast<off_t>(size)) != 0)
        throw std::runtime_error("truncate failed on " + relative);
}

void temp_tree::settle() const
{
    // The stamps may be finer than the coarse clock and run ahead of it.
    struct timespec newest = {0, 0};
    auto note = [&](const std::string& path) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 &&
            (st.st_ctim.tv_sec > newest.tv_sec ||
             (st.st_ctim.tv_sec == newest.tv_sec && st.st_ctim.tv_nsec > newest.tv_nsec)))
            newest = st.st_ctim;
    };
    note(root_);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        note(it->path().string());
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > newest.tv_sec || (now.tv_sec == newest.tv_sec && now.tv_nsec > newest.tv_nsec))
            return;
        struct timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace lumbra::test
