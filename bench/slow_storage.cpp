// A model of network storage for the benchmark: loaded with LD_PRELOAD, it
// adds a fixed wait to every metadata call on files below a path, as a
// round trip to a file server would: opens, status calls (stat, fstatat,
// statx and their kin, fstat of a descriptor opened there) and folder
// reads (getdents64, through its wrapper or syscall()). A descriptor is
// below the path when what it opened is, however it was looked up.
//
//   LUMBRA_SLOW_PREFIX=/srv/area LUMBRA_SLOW_US=150 LD_PRELOAD=./slow_storage.so lumbra2 ...
//
// Reads and writes of file data are left alone. The wait sleeps, so a
// waiting thread leaves its processor to others, as it would on a network.
// Build: g++ -O2 -shared -fPIC -o slow_storage.so slow_storage.cpp -ldl
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int tracked_fds = 1 << 16;

std::atomic<bool> slow_fd[tracked_fds];
char prefix[4096];
std::size_t prefix_len = 0;
long wait_ns = 150 * 1000;
bool cwd_below = false;

__attribute__((constructor)) void init()
{
    const char* p = std::getenv("LUMBRA_SLOW_PREFIX");
    if (p && *p && std::strlen(p) < sizeof prefix) {
        std::strcpy(prefix, p);
        prefix_len = std::strlen(prefix);
        while (prefix_len > 1 && prefix[prefix_len - 1] == '/')
            prefix[--prefix_len] = '\0';
    }
    if (const char* us = std::getenv("LUMBRA_SLOW_US"))
        wait_ns = std::atol(us) * 1000;
    char cwd[4096];
    if (prefix_len && getcwd(cwd, sizeof cwd))
        cwd_below = std::strncmp(cwd, prefix, prefix_len) == 0 && (cwd[prefix_len] == '/' || !cwd[prefix_len]);
    // Waits as exact as the host allows; threads made later inherit it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

void wait_a_round_trip()
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += wait_ns;
    while (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

bool fd_below(int fd) { return fd >= 0 && fd < tracked_fds && slow_fd[fd].load(std::memory_order_relaxed); }

// Whether a path (relative to the folder open on at, or to the current
// folder) lies below the prefix.
bool below(int at, const char* path)
{
    if (!prefix_len || !path)
        return false;
    if (path[0] == '/')
        return std::strncmp(path, prefix, prefix_len) == 0 && (path[prefix_len] == '/' || !path[prefix_len]);
    if (at == AT_FDCWD)
        return cwd_below;
    return fd_below(at);
}

void note(int fd, bool slow)
{
    if (fd >= 0 && fd < tracked_fds)
        slow_fd[fd].store(slow, std::memory_order_relaxed);
}

template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether the file open on fd lies below the prefix, whichever way it was
// reached (a lookup one folder at a time from "/" included).
bool opened_below(int fd)
{
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return below(AT_FDCWD, path);
}

int opened(int at, const char* path, int flags, mode_t mode, const char* name)
{
    using open_at = int (*)(int, const char*, int, ...);
    static open_at next = real<open_at>(name);
    int fd = next(at, path, flags, mode);
    int saved = errno;
    bool slow = fd >= 0 ? opened_below(fd) : below(at, path);
    note(fd, slow);
    if (slow)
        wait_a_round_trip();
    errno = saved;
    return fd;
}

}  // namespace

extern "C" {

int openat(int at, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    return opened(at, path, flags, mode, "openat");
}

int openat64(int at, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    return opened(at, path, flags, mode, "openat64");
}

int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    return opened(AT_FDCWD, path, flags, mode, "openat");
}

int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    return opened(AT_FDCWD, path, flags, mode, "openat64");
}

int close(int fd)
{
    using close_fn = int (*)(int);
    static close_fn next = real<close_fn>("close");
    note(fd, false);
    return next(fd);
}

#define SLOW_STAT(name, type)                                                     \
    int name(int at, const char* path, type* st, int flags)                       \
    {                                                                             \
        using fn = int (*)(int, const char*, type*, int);                         \
        static fn next = real<fn>(#name);                                         \
        bool empty = (flags & AT_EMPTY_PATH) && !*path;                           \
        if (empty ? fd_below(at) : below(at, path))                               \
            wait_a_round_trip();                                                  \
        return next(at, path, st, flags);                                         \
    }
SLOW_STAT(fstatat, struct stat)
SLOW_STAT(fstatat64, struct stat64)

#define SLOW_PATH_STAT(name, type)                 \
    int name(const char* path, type* st)           \
    {                                              \
        using fn = int (*)(const char*, type*);    \
        static fn next = real<fn>(#name);          \
        if (below(AT_FDCWD, path))                 \
            wait_a_round_trip();                   \
        return next(path, st);                     \
    }
SLOW_PATH_STAT(stat, struct stat)
SLOW_PATH_STAT(stat64, struct stat64)
SLOW_PATH_STAT(lstat, struct stat)
SLOW_PATH_STAT(lstat64, struct stat64)

#define SLOW_FD_STAT(name, type)           \
    int name(int fd, type* st)             \
    {                                      \
        using fn = int (*)(int, type*);    \
        static fn next = real<fn>(#name);  \
        if (fd_below(fd))                  \
            wait_a_round_trip();           \
        return next(fd, st);               \
    }
SLOW_FD_STAT(fstat, struct stat)
SLOW_FD_STAT(fstat64, struct stat64)

int statx(int at, const char* path, int flags, unsigned mask, struct statx* st)
{
    using fn = int (*)(int, const char*, int, unsigned, struct statx*);
    static fn next = real<fn>("statx");
    bool empty = (flags & AT_EMPTY_PATH) && !*path;
    if (empty ? fd_below(at) : below(at, path))
        wait_a_round_trip();
    return next(at, path, flags, mask, st);
}

ssize_t getdents64(int fd, void* buffer, size_t size)
{
    using fn = ssize_t (*)(int, void*, size_t);
    static fn next = real<fn>("getdents64");
    if (fd_below(fd))
        wait_a_round_trip();
    return next(fd, buffer, size);
}

long syscall(long number, ...)
{
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& x : a)
        x = va_arg(ap, long);
    va_end(ap);
    using fn = long (*)(long, ...);
    static fn next = real<fn>("syscall");
    if (number == SYS_getdents64 && fd_below(static_cast<int>(a[0])))
        wait_a_round_trip();
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"
