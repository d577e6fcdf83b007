// The floor of a walk of a file area: only the work no listing of it can
// go without, on N threads sharing one queue of folders, writing nothing.
// Per folder: one open through the descriptor of the folder it is in, one
// pass of getdents64, the access file read and judged as the walk judges it
// (the rest of a refused folder is never looked at), one fstatat per entry
// of a folder let in, its descriptions file (and banner) read, and its
// sub-directories pushed on the queue. bench/run.sh --floor uses it.
//
//   walk_floor [--threads N] [--access N] [--priv N] [--group LIST]
//              [--banners] [--access-file NAME] [--desc-file NAME]
//              [--piece N] [--count] AREA
//
// With more than one thread, a folder of more than N entries (--piece,
// 2048 unless told, 0 for never) has them stated in pieces of N, each a
// job of the queue, so that one huge folder is read on every thread.
// --count prints, after the walk, the folders opened, let in and refused,
// the entries looked at and the bytes of control files read (to stderr).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct options {
    int threads = 1;
    int max_access = 1;
    int max_priv = 0;
    std::string groups = ",";  // ",3,7,": each group is searched for as ",3,"
    bool banners = false;
    // A folder of more entries than this has them stated in pieces of
    // this many, each a job of the queue (0: never).
    std::size_t piece = 2048;
    std::string access_file = "@access";
    std::string desc_file = "@files";
    std::string banner_file = "@banner";
    bool count = false;
    const char* area = nullptr;
};

options opts;

struct {
    std::atomic<long> opened{0}, let_in{0}, refused{0}, no_access{0}, entries{0}, control_bytes{0};
} tally;

[[noreturn]] void fail(const char* what, const std::string& name)
{
    std::fprintf(stderr, "walk_floor: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
    std::exit(1);
}

// An open folder and the names of its entries, closed when the last of
// its sub-directories is open and the last of its stats done.
struct held_folder {
    int fd;
    std::atomic<int> users;
    std::string names;  // each ended by a zero
    held_folder(int f, int n) : fd(f), users(n) {}
    void release()
    {
        if (users.fetch_sub(1) == 1) {
            close(fd);
            delete this;
        }
    }
};

// A folder to read (its name in parent, null for the area's root), or
// with stats_end the stats of the names of parent from stats_begin on.
struct folder_job {
    held_folder* parent;
    std::string name;
    std::size_t stats_begin = 0, stats_end = 0;
};

// The one queue of folders to read, taken from its top so that few
// folders are held open at once.
std::mutex queue_lock;
std::condition_variable queue_moved;
std::vector<folder_job> queue;
int busy = 0;

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool fold_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// Reads a whole control file of the folder; false when it cannot be opened.
bool read_control(int dir, const char* name, std::string& first_line)
{
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    thread_local std::vector<char> buffer(64 * 1024);
    bool first = true;
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) != 0; first = false) {
        if (n < 0)
            fail("read", name);
        tally.control_bytes += n;
        if (first) {
            std::string_view got(buffer.data(), static_cast<std::size_t>(n));
            first_line = got.substr(0, got.find_first_of("\r\n"));
        }
    }
    close(fd);
    return true;
}

bool keyword_at(const char* p, std::string_view keyword, bool either_case)
{
    for (char k : keyword)
        if ((either_case ? fold(*p++) : *p++) != k)
            return false;
    return true;
}

// A level after "access=" or "priv=": blank passes, else it must be read
// and within the limit.
bool level_passes(const char* p, int limit)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '\0')
        return true;
    char* end;
    long level = std::strtol(p, &end, 10);
    return end != p && level <= limit;
}

// The access line judged as the walk judges it: a folder is let in unless
// a token refuses it.
bool let_in(const std::string& line)
{
    const char* p = line.c_str();
    while ((p = std::strchr(p, '/')) != nullptr) {
        ++p;
        if (keyword_at(p, "access=", true)) {
            if (!level_passes(p + 7, opts.max_access))
                return false;
        } else if (keyword_at(p, "priv=", true)) {
            if (!level_passes(p + 5, opts.max_priv))
                return false;
        } else if (keyword_at(p, "group=", false)) {
            p += 6;
            bool matched = false;
            while (*p > 32 && *p < 127) {
                char* end;
                long group = std::strtol(p, &end, 10);
                char text[32];
                std::snprintf(text, sizeof text, ",%ld,", group);
                matched = matched || (end != p && opts.groups.find(text) != std::string::npos);
                while (*p != ',' && *p > 32 && *p < 127)
                    ++p;
                if (*p == ',')
                    ++p;
            }
            if (!matched)
                return false;
        } else if (keyword_at(p, "deny", true) || keyword_at(p, "pass=", true)) {
            return false;
        }
    }
    return true;
}

void push_jobs(std::vector<folder_job>& jobs)
{
    std::lock_guard<std::mutex> hold(queue_lock);
    for (folder_job& j : jobs)
        queue.push_back(std::move(j));
    if (jobs.size() == 1)
        queue_moved.notify_one();
    else
        queue_moved.notify_all();
}

// Stats the names of the folder from begin to end, and adds a job for
// each sub-directory to walk into (of parent, null while the folder is
// not held yet).
void stat_names(int fd, held_folder* parent, const std::string& names, std::size_t begin, std::size_t end,
                std::vector<folder_job>& subs)
{
    long entries = 0;
    for (std::size_t at = begin; at < end; at = names.find('\0', at) + 1) {
        const char* name = names.c_str() + at;
        struct stat st;
        if (fstatat(fd, name, &st, 0) != 0)
            fail("stat", name);
        ++entries;
        if (S_ISDIR(st.st_mode) && name[0] != '.' && name[0] != '@')
            subs.push_back({parent, name});
    }
    tally.entries += entries;
}

// A piece of a big folder's stats; its sub-directories are walked into.
void stat_piece(const folder_job& job)
{
    held_folder* held = job.parent;
    std::vector<folder_job> subs;
    stat_names(held->fd, held, held->names, job.stats_begin, job.stats_end, subs);
    if (!subs.empty()) {
        held->users += static_cast<int>(subs.size());
        push_jobs(subs);
    }
    held->release();
}

void read_folder(const folder_job& job)
{
    if (job.stats_end > 0) {
        stat_piece(job);
        return;
    }
    int parent_fd = job.parent ? job.parent->fd : AT_FDCWD;
    int fd = openat(parent_fd, job.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (job.parent ? O_NOFOLLOW : 0));
    if (job.parent)
        job.parent->release();
    if (fd < 0)
        fail("open", job.name);
    ++tally.opened;

    // One pass of the entries; the names are kept for the stats.
    thread_local std::vector<char> block(32 * 1024);
    thread_local std::string names;
    names.clear();
    std::string access_name, desc_name, banner_name;
    std::size_t count = 0;
    for (long n; (n = syscall(SYS_getdents64, fd, block.data(), block.size())) != 0;) {
        if (n < 0)
            fail("getdents64", job.name);
        for (long at = 0; at < n;) {
            auto* d = reinterpret_cast<dirent64*>(block.data() + at);
            at += d->d_reclen;
            std::string_view name(d->d_name);
            if (name == "." || name == "..")
                continue;
            if (fold_equal(name, opts.access_file))
                access_name = name;
            else if (fold_equal(name, opts.desc_file))
                desc_name = name;
            else if (opts.banners && fold_equal(name, opts.banner_file))
                banner_name = name;
            names += name;
            names += '\0';
            ++count;
        }
    }

    std::string line;
    if (access_name.empty() || !read_control(fd, access_name.c_str(), line)) {
        ++tally.no_access;
        close(fd);
        return;
    }
    if (!let_in(line)) {
        ++tally.refused;
        close(fd);
        return;
    }
    ++tally.let_in;
    if (!desc_name.empty())
        read_control(fd, desc_name.c_str(), line);
    if (!banner_name.empty())
        read_control(fd, banner_name.c_str(), line);

    if (opts.threads > 1 && opts.piece > 0 && count > opts.piece) {
        auto* held = new held_folder(fd, 1);
        held->names = names;
        std::vector<folder_job> pieces;
        std::size_t at = 0, begin = 0, in_piece = 0;
        for (; at < held->names.size(); at = held->names.find('\0', at) + 1)
            if (++in_piece > opts.piece) {
                pieces.push_back({held, {}, begin, at});
                begin = at;
                in_piece = 1;
            }
        pieces.push_back({held, {}, begin, held->names.size()});
        held->users += static_cast<int>(pieces.size()) - 1;
        push_jobs(pieces);
        return;
    }
    std::vector<folder_job> subs;
    stat_names(fd, nullptr, names, 0, names.size(), subs);
    if (subs.empty()) {
        close(fd);
        return;
    }
    auto* held = new held_folder(fd, static_cast<int>(subs.size()));
    for (folder_job& sub : subs)
        sub.parent = held;
    push_jobs(subs);
}

void work()
{
    std::unique_lock<std::mutex> hold(queue_lock);
    for (;;) {
        queue_moved.wait(hold, [] { return !queue.empty() || busy == 0; });
        if (queue.empty())
            return;
        folder_job job = std::move(queue.back());
        queue.pop_back();
        ++busy;
        hold.unlock();
        read_folder(job);
        hold.lock();
        if (--busy == 0 && queue.empty())
            queue_moved.notify_all();
    }
}

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: walk_floor [--threads N] [--access N] [--priv N] [--group LIST] [--banners]\n"
                 "                  [--access-file NAME] [--desc-file NAME] [--piece N] [--count] AREA\n");
    std::exit(2);
}

void read_options(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--threads")
            opts.threads = std::atoi(value());
        else if (a == "--access")
            opts.max_access = std::atoi(value());
        else if (a == "--priv")
            opts.max_priv = std::atoi(value());
        else if (a == "--group")
            opts.groups.append(value()).append(",");
        else if (a == "--banners")
            opts.banners = true;
        else if (a == "--access-file")
            opts.access_file = value();
        else if (a == "--desc-file")
            opts.desc_file = value();
        else if (a == "--piece")
            opts.piece = static_cast<std::size_t>(std::atol(value()));
        else if (a == "--count")
            opts.count = true;
        else if (a.starts_with("-") || opts.area)
            usage();
        else
            opts.area = argv[i];
    }
    if (!opts.area || opts.threads < 1)
        usage();
}

}  // namespace

int main(int argc, char** argv)
{
    read_options(argc, argv);
    queue.push_back({nullptr, opts.area});
    std::vector<std::thread> others;
    for (int i = 1; i < opts.threads; ++i)
        others.emplace_back(work);
    work();
    for (std::thread& t : others)
        t.join();
    if (opts.count)
        std::fprintf(stderr, "folders opened %ld, let in %ld, refused %ld, without an access file %ld; "
                             "entries %ld; control bytes %ld\n",
                     tally.opened.load(), tally.let_in.load(), tally.refused.load(), tally.no_access.load(),
                     tally.entries.load(), tally.control_bytes.load());
    return 0;
}
