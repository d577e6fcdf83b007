// The host layer on POSIX systems (Linux first): DOS paths mapped onto host
// folders, case-insensitive lookup, file streams, the directory search, the
// clock, the console and Ctrl-Break.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console/dos_formats.h"
#include "console/host.h"

namespace lumbra::host {
namespace {

// ---- Names ------------------------------------------------------------------

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Search order: names compared with "A"-"Z" folded to lower case, ties in
// byte order, so a listing is the same from run to run.
int compare_names(const char* a, const char* b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        unsigned char p = fold(*x), q = fold(*y);
        if (p != q)
            return p < q ? -1 : 1;
        if (*x == '\0')
            break;
    }
    return std::strcmp(a, b);
}

bool equal_folded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// ---- Paths ------------------------------------------------------------------

// Maps a DOS path onto the host: backslashes become "/", and a drive prefix
// stands for the folder that LUMBRA_DRIVE_<LETTER> names. Empty optional for
// a drive that has no folder.
std::optional<std::string> host_path(std::string_view dos)
{
    std::string out;
    if (dos.size() >= 2 && dos[1] == ':' &&
        ((dos[0] >= 'a' && dos[0] <= 'z') || (dos[0] >= 'A' && dos[0] <= 'Z'))) {
        char var[] = "LUMBRA_DRIVE_?";
        var[sizeof var - 2] = static_cast<char>(dos[0] & ~0x20);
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

bool exists_as_spelled(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The names of one folder, sorted in search order, kept for the last folder
// whose names were needed, so that several control files missing as spelled
// in one folder cost one read of it. Checked against the folder's inode and
// change time, so a changed folder is read again.
struct folder_names {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed = {};
    std::vector<std::string> names;
};

folder_names name_cache;

const std::vector<std::string>* names_of(const std::string& folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    if (name_cache.path == folder && name_cache.device == st.st_dev && name_cache.inode == st.st_ino &&
        name_cache.changed.tv_sec == st.st_mtim.tv_sec &&
        name_cache.changed.tv_nsec == st.st_mtim.tv_nsec)
        return &name_cache.names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return nullptr;
    name_cache.names.clear();
    while (struct dirent* e = readdir(dir))
        name_cache.names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(name_cache.names.begin(), name_cache.names.end(),
              [](const std::string& a, const std::string& b) { return compare_names(a.c_str(), b.c_str()) < 0; });
    name_cache.path = folder;
    name_cache.device = st.st_dev;
    name_cache.inode = st.st_ino;
    name_cache.changed = st.st_mtim;
    return &name_cache.names;
}

// Looks a host path up one component at a time: each as spelled first, then
// as the first entry of its folder (in search order) whose name is equal
// ignoring case. With for_create the last component may be missing: it is
// then kept as spelled.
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
            const auto* names = names_of(done.empty() ? std::string(".") : done);
            const std::string* match = nullptr;
            if (names)
                for (const auto& n : *names)
                    if (equal_folded(n, comp)) {
                        match = &n;
                        break;
                    }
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

// ---- File streams -------------------------------------------------------

class fd_file final : public text_file {
public:
    explicit fd_file(int fd) : fd_(fd) {}
    ~fd_file() override { close(); }

protected:
    long fill(char* buffer, std::size_t size) override
    {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, size);
            if (n < 0 && errno == EINTR)
                continue;
            return static_cast<long>(n);
        }
    }
    bool store(const char* data, std::size_t size) override
    {
        while (size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool release() override
    {
        if (fd_ < 0)
            return true;
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

private:
    int fd_;
};

// A stream for an open descriptor; none for a folder, which is no text file.
text_stream stream_of(int fd)
{
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<fd_file>(fd);
}

// ---- Directory search ------------------------------------------------------

// Wildcards of the last component of a search pattern, DOS style but case
// blind: "*" and "*.*" take every name.
bool pattern_matches(const char* pattern, const char* name)
{
    if (std::strcmp(pattern, "*.*") == 0 || std::strcmp(pattern, "*") == 0)
        return true;
    if (*pattern == '\0')
        return *name == '\0';
    if (*pattern == '*')
        return pattern_matches(pattern + 1, name) || (*name && pattern_matches(pattern, name + 1));
    if (*name == '\0')
        return false;
    if (*pattern == '?' || fold(static_cast<unsigned char>(*pattern)) == fold(static_cast<unsigned char>(*name)))
        return pattern_matches(pattern + 1, name + 1);
    return false;
}

// One local-time conversion per distinct modification time in a row: the
// entries of a folder often share one.
dos_stamp stamp_of(time_t when)
{
    static time_t last_when = 0;
    static dos_stamp last_stamp = {0, 0};
    static bool have_last = false;
    if (have_last && when == last_when)
        return last_stamp;
    struct tm tm;
    dos_stamp stamp;
    if (!localtime_r(&when, &tm))
        stamp = when < 0 ? pack_dos_stamp(1970, 1, 1, 0, 0, 0) : pack_dos_stamp(9999, 1, 1, 0, 0, 0);
    else
        stamp = pack_dos_stamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                               tm.tm_sec);
    last_when = when;
    last_stamp = stamp;
    have_last = true;
    return stamp;
}

}  // namespace

// The kind of an entry whose target could not be read: passed over.
constexpr unsigned char unreadable_entry = 0xFF;

struct search_state {
    DIR* dir = nullptr;
    std::vector<char> names;  // every name, zero-terminated, one after another
    struct item {
        std::size_t offset;
        unsigned char type;
    };
    std::vector<item> items;
    std::size_t next = 0;
    int mask = 0;
    search_detail detail = search_detail::full;

    ~search_state()
    {
        if (dir)
            closedir(dir);
    }
};

search_record::search_record() = default;
search_record::~search_record() = default;

namespace {

// Reads, filters and sorts the names of an open folder into the record.
int start_search(DIR* dir, std::string_view pattern_text, int attrib_mask, search_record& record,
                 search_detail detail)
{
    auto state = std::make_unique<search_state>();
    state->dir = dir;
    state->mask = attrib_mask;
    state->detail = detail;
    std::string pattern(pattern_text);
    while (struct dirent* e = readdir(dir)) {
        // No DOS path can name an entry holding a backslash.
        if (std::strchr(e->d_name, '\\') || !pattern_matches(pattern.c_str(), e->d_name))
            continue;
        std::size_t len = std::strlen(e->d_name);
        state->items.push_back({state->names.size(), e->d_type});
        state->names.insert(state->names.end(), e->d_name, e->d_name + len + 1);
    }
    if (detail == search_detail::kind_only) {
        // Settle every entry's kind now and let the folder go, so a search
        // held open across a deep walk keeps no descriptor.
        int fd = dirfd(dir);
        for (auto& it : state->items) {
            if (it.type == DT_DIR || it.type == DT_REG)
                continue;
            struct stat st;
            const char* name = state->names.data() + it.offset;
            if (fstatat(fd, name, &st, 0) != 0)
                it.type = unreadable_entry;
            else
                it.type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        closedir(dir);
        state->dir = nullptr;
    }
    const char* base = state->names.data();
    std::sort(state->items.begin(), state->items.end(),
              [base](const search_state::item& a, const search_state::item& b) {
                  return compare_names(base + a.offset, base + b.offset) < 0;
              });
    record.state = std::move(state);
    return find_next(record);
}

}  // namespace

int find_first(const char* dos_pattern, int attrib_mask, search_record& record, search_detail detail)
{
    record.state.reset();
    std::string_view pat(dos_pattern);
    std::size_t cut = pat.find_last_of("\\/");
    std::string folder_part;
    std::string_view last;
    if (cut != std::string_view::npos) {
        folder_part = std::string(pat.substr(0, cut + 1));
        last = pat.substr(cut + 1);
    } else if (pat.size() >= 2 && pat[1] == ':') {
        folder_part = std::string(pat.substr(0, 2));
        last = pat.substr(2);
    } else {
        last = pat;
    }
    std::string_view dos_folder = folder_part.empty() ? std::string_view(".") : std::string_view(folder_part);
    auto spelled = host_path(dos_folder);
    if (!spelled)
        return 1;
    DIR* dir = opendir(spelled->empty() ? "." : spelled->c_str());
    if (!dir && (errno == ENOENT || errno == ENOTDIR)) {
        auto path = resolve_dos(dos_folder, false);
        if (path)
            dir = opendir(path->c_str());
    }
    if (!dir)
        return 1;
    return start_search(dir, last, attrib_mask, record, detail);
}

int find_next(search_record& record)
{
    search_state* s = record.state.get();
    if (!s)
        return 1;
    int fd = s->dir ? dirfd(s->dir) : -1;
    while (s->next < s->items.size()) {
        const auto& it = s->items[s->next++];
        const char* name = s->names.data() + it.offset;
        std::size_t len = std::strlen(name);
        if (len >= sizeof record.name)
            continue;
        bool is_dir;
        if (it.type == unreadable_entry)
            continue;
        if (s->detail == search_detail::kind_only) {
            is_dir = it.type == DT_DIR;
            record.size = 0;
            record.date = record.time = 0;
        } else {
            // Links are followed; an entry whose target cannot be read is
            // passed over.
            struct stat st;
            if (fstatat(fd, name, &st, 0) != 0)
                continue;
            is_dir = S_ISDIR(st.st_mode);
            record.size = is_dir ? 0 : static_cast<std::int64_t>(st.st_size);
            dos_stamp stamp = stamp_of(st.st_mtim.tv_sec);
            record.date = stamp.date;
            record.time = stamp.time;
        }
        if (is_dir && !(s->mask & attr_directory))
            continue;
        record.attrib = is_dir ? attr_directory : 0;
        std::memcpy(record.name, name, len + 1);
        return 0;
    }
    record.state.reset();
    return 1;
}

namespace {

int open_retrying(const char* path, int flags)
{
    int fd;
    do
        fd = ::open(path, flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The name as spelled first; the case-blind lookup only when that spelling
// is missing.
int open_for_reading(const std::string& spelled)
{
    int fd = open_retrying(spelled.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        auto path = resolve(spelled, false);
        if (path && *path != spelled)
            fd = open_retrying(path->c_str(), O_RDONLY | O_CLOEXEC);
    }
    return fd;
}

}  // namespace

// Only the folder's place is held, not the right to read it: opening the
// files in it then needs what a path would need, no more.
#ifdef O_PATH
constexpr int folder_open_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

std::unique_ptr<folder> open_folder(const char* dos_path)
{
    auto spelled = host_path(dos_path);
    if (!spelled)
        return nullptr;
    std::string path = spelled->empty() ? "." : *spelled;
    int fd = ::open(path.c_str(), folder_open_flags);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        auto found = resolve_dos(dos_path, false);
        if (found) {
            path = *found;
            fd = ::open(path.c_str(), folder_open_flags);
        }
    }
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<folder>(new folder(fd, path));
}

folder::~folder() { ::close(handle_); }

bool folder::identity(folder_id& id) const
{
    struct stat st;
    if (fstat(handle_, &st) != 0)
        return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

text_stream folder::open_text(const char* name) const
{
    if (std::strpbrk(name, "\\/")) {
        // A name that holds separators is a path below this folder, as it
        // would be once put after the folder's DOS path.
        std::string path = host_path_ + '/';
        for (const char* p = name; *p; ++p)
            path += *p == '\\' ? '/' : *p;
        return stream_of(open_for_reading(path));
    }
    int fd;
    do
        fd = ::openat(handle_, name, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOENT) {
        const auto* names = names_of(host_path_);
        if (names)
            for (const auto& n : *names)
                if (equal_folded(n, name)) {
                    fd = ::openat(handle_, n.c_str(), O_RDONLY | O_CLOEXEC);
                    break;
                }
    }
    return stream_of(fd);
}

int folder::find_first(const char* pattern, int attrib_mask, search_record& record, search_detail detail) const
{
    record.state.reset();
    int fd = ::openat(handle_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 1;
    }
    return start_search(dir, pattern, attrib_mask, record, detail);
}

std::size_t path_limit() { return PATH_MAX; }

std::size_t host_path_length(const char* dos_path)
{
    auto path = host_path(dos_path);
    return path ? path->size() : std::strlen(dos_path);
}

text_stream open_text(const char* dos_path, const char* mode)
{
    bool reading = mode[0] == 'r';
    int flags = O_CLOEXEC;
    if (reading)
        flags |= O_RDONLY;
    else if (mode[0] == 'w')
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else
        flags |= O_WRONLY | O_CREAT | O_APPEND;
    int fd = -1;
    if (reading) {
        auto spelled = host_path(dos_path);
        if (!spelled)
            return nullptr;
        fd = open_for_reading(spelled->empty() ? "." : *spelled);
    } else {
        // An existing file of another spelling is the one written.
        auto path = resolve_dos(dos_path, true);
        if (path)
            fd = open_retrying(path->c_str(), flags);
    }
    return stream_of(fd);
}

// ---- Environment, clock -----------------------------------------------------

const char* env_lookup(const char* name) { return std::getenv(name); }

namespace {
const auto program_start = std::chrono::steady_clock::now();
}

local_time now_local()
{
    time_t now = ::time(nullptr);
    struct tm tm = {};
    localtime_r(&now, &tm);
    return {tm.tm_wday, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900};
}

std::uint32_t tick_count()
{
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - program_start);
    return static_cast<std::uint32_t>(elapsed.count() * 18.2);
}

std::uint16_t free_memory()
{
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long page = sysconf(_SC_PAGESIZE);
    if (pages < 0 || page < 0)
        return 0;
    unsigned long long bytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page);
    return bytes > 65535 ? 65535 : static_cast<std::uint16_t>(bytes);
}

// ---- Console ------------------------------------------------------------------

namespace {

// A console channel with its own buffer, written out with write(2) so the
// Ctrl-Break handler can still use it.
struct channel {
    channel(int descriptor) : fd(descriptor) {}

    int fd;
    bool line_buffered = false;
    char buf[64 * 1024];
    volatile std::size_t len = 0;

    void flush()
    {
        std::size_t n = len;
        const char* p = buf;
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        len = 0;
    }

    void put(std::string_view text)
    {
        while (!text.empty()) {
            std::size_t room = sizeof buf - len;
            if (room == 0) {
                flush();
                continue;
            }
            std::size_t n = text.size() < room ? text.size() : room;
            std::memcpy(buf + len, text.data(), n);
            len = len + n;
            text.remove_prefix(n);
        }
    }
};

struct console_state {
    channel out{STDOUT_FILENO};
    channel tty{-1};
    bool use_tty = false;
    bool colour = false;
    console_capture* capture = nullptr;

    console_state()
    {
        tzset();
        out.line_buffered = isatty(STDOUT_FILENO) == 1;
        int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            tty.fd = fd;
            use_tty = true;
            const char* no_colour = std::getenv("NO_COLOR");
            colour = isatty(fd) == 1 && (!no_colour || !*no_colour);
        }
    }
};

console_state& console()
{
    static console_state state;
    return state;
}

volatile sig_atomic_t in_break = 0;

void raw_write(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t w = ::write(fd, text.data(), text.size());
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(w));
    }
}

}  // namespace

void status_write(std::string_view text)
{
    console_state& c = console();
    if (c.capture) {
        c.capture->status.append(text);
        return;
    }
    if (!c.use_tty) {
        if (in_break) {
            c.out.flush();
            raw_write(STDOUT_FILENO, text);
            return;
        }
        c.out.put(text);
        return;
    }
    if (in_break) {
        c.tty.flush();
        raw_write(c.tty.fd, text);
        return;
    }
    // Standard output may share the screen: what it holds goes first.
    if (c.out.line_buffered && c.out.len)
        c.out.flush();
    c.tty.put(text);
}

void status_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    status_write(text);
}

void status_colour(int colour)
{
    console_state& c = console();
    if (c.capture || !c.use_tty || !c.colour)
        return;
    status_write(colour == 15 ? "\x1b[1m" : "\x1b[22m");
}

void out_write(std::string_view text)
{
    console_state& c = console();
    if (c.capture) {
        c.capture->out.append(text);
        return;
    }
    if (c.use_tty && c.tty.len)
        c.tty.flush();
    c.out.put(text);
    if (c.out.line_buffered && text.find('\n') != std::string_view::npos)
        c.out.flush();
}

void out_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    out_write(text);
}

void err_write(std::string_view text)
{
    console_state& c = console();
    if (c.capture) {
        c.capture->err.append(text);
        return;
    }
    if (!in_break) {
        if (c.use_tty && c.tty.len)
            c.tty.flush();
        if (c.out.len)
            c.out.flush();
    }
    raw_write(STDERR_FILENO, text);
}

void err_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    err_write(text);
}

void flush_console()
{
    console_state& c = console();
    if (c.use_tty)
        c.tty.flush();
    c.out.flush();
}

void capture_console(console_capture* capture) { console().capture = capture; }

namespace {

int (*break_handler)() = nullptr;

void on_interrupt(int)
{
    in_break = 1;
    int result = break_handler ? break_handler() : 0;
    if (result == 0)
        _exit(0);
    in_break = 0;
}

}  // namespace

void install_break_handler(int (*handler)())
{
    console();
    break_handler = handler;
    struct sigaction sa = {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
}

}  // namespace lumbra::host
