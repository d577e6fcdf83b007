/* A fault library for the tests, loaded into the program with LD_PRELOAD.
 * It makes one host call fail for real inside an otherwise real run, where
 * no provoking from outside reaches (a file system without permission bits,
 * one failed allocation at each point in turn), and it records the order of
 * calls that matter to publishing a listing.
 *
 *   LUMBRA_FAULT_CALL   the call to fail, by name: an entry of the table below
 *   LUMBRA_FAULT_ERRNO  the error it fails with, by name (EPERM) or number;
 *                       "stack" overflows the stack instead
 *   LUMBRA_FAULT_NTH    fail only the nth such call (from 1); unset: every one
 *   LUMBRA_FAULT_PATH   count only calls on a path (or descriptor of a path)
 *                       that contains this text
 *   LUMBRA_FAULT_LOG    a file that gets one line per call of the recorded
 *                       kinds ("fsync PATH", "rename FROM TO") and one line
 *                       "fault CALL N" when a fault was made
 *
 * Each interposer is its own entry of the table below and its own function:
 * a call that is not named passes through untouched. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);

/* ---- Settings, read once ---------------------------------------------- */

static int ready;
static const char* fault_call;
static int fault_errno;
static int fault_stack;
static long fault_nth;
static const char* fault_path;
static const char* log_path;
static long counted;

static const struct {
    const char* name;
    int value;
} errno_names[] = {
    {"EPERM", EPERM}, {"ENOENT", ENOENT}, {"EIO", EIO},       {"EBADF", EBADF},   {"ENOMEM", ENOMEM},
    {"EACCES", EACCES}, {"ENOSPC", ENOSPC}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"EROFS", EROFS},
    {"EDQUOT", EDQUOT}, {"ENAMETOOLONG", ENAMETOOLONG}, {"ESTALE", ESTALE}, {"EBUSY", EBUSY},
};

/* The interposers below, one entry each: the call, and whether each call
 * of it is recorded in the log. */
static const struct {
    const char* name;
    int recorded;
} interposers[] = {
    {"malloc", 0}, {"fchmod", 0}, {"fsync", 1},  {"rename", 1},     {"mkostemp", 0}, {"create", 0},
    {"open", 0},   {"open64", 0}, {"openat", 0}, {"openat64", 0}, {"getdents64", 0},
    {"read", 0},
};

static void read_settings(void)
{
    if (ready)
        return;
    ready = 1;
    fault_call = getenv("LUMBRA_FAULT_CALL");
    if (fault_call && *fault_call) {
        /* A call no entry takes would make a test pass without its fault. */
        int known = 0;
        for (size_t i = 0; i < sizeof interposers / sizeof interposers[0]; ++i)
            known |= strcmp(fault_call, interposers[i].name) == 0;
        if (!known) {
            static const char text[] = "fault library: no interposer for LUMBRA_FAULT_CALL\n";
            if (write(2, text, sizeof text - 1) < 0) {
                /* Ending the run says it anyway. */
            }
            _exit(99);
        }
    } else {
        fault_call = NULL;
    }
    const char* e = getenv("LUMBRA_FAULT_ERRNO");
    fault_errno = EIO;
    if (e) {
        if (strcmp(e, "stack") == 0)
            fault_stack = 1;
        else if (e[0] >= '0' && e[0] <= '9')
            fault_errno = atoi(e);
        for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i)
            if (strcmp(e, errno_names[i].name) == 0)
                fault_errno = errno_names[i].value;
    }
    const char* n = getenv("LUMBRA_FAULT_NTH");
    fault_nth = n ? atol(n) : 0;
    fault_path = getenv("LUMBRA_FAULT_PATH");
    log_path = getenv("LUMBRA_FAULT_LOG");
}

/* ---- The record ---------------------------------------------------------- */

static void record(const char* what, const char* a, const char* b)
{
    read_settings();
    if (!log_path)
        return;
    int wanted = strcmp(what, "fault") == 0;
    for (size_t i = 0; i < sizeof interposers / sizeof interposers[0]; ++i)
        wanted |= strcmp(what, interposers[i].name) == 0 && interposers[i].recorded;
    if (!wanted)
        return;
    /* Past this library's own open, which would count the record's open. */
    int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    int fd = real_open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[2 * PATH_MAX + 64];
    int n = snprintf(line, sizeof line, "%s%s%s%s%s\n", what, a ? " " : "", a ? a : "", b ? " " : "", b ? b : "");
    if (n > 0 && write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1) < 0) {
        /* Nothing to do: the record is for the test alone. */
    }
    close(fd);
}

static void fd_path(int fd, char* path, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, size - 1);
    path[n > 0 ? n : 0] = '\0';
}

/* Deeper than any stack: the bound is only there to be never reached. */
static int overflow(volatile long depth)
{
    volatile char pad[4096];
    pad[0] = (char)depth;
    if (depth > LONG_MAX / 2)
        return pad[0];
    return overflow(depth + 1) + pad[0];
}

/* True when this call is the one to fail; errno is then set. */
static int fault_here(const char* call, const char* path)
{
    read_settings();
    if (!fault_call || strcmp(fault_call, call) != 0)
        return 0;
    if (fault_path && (!path || !strstr(path, fault_path)))
        return 0;
    /* The program may read folders on several threads at once. */
    long seen = __atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST);
    if (fault_nth != 0 && seen != fault_nth)
        return 0;
    char number[32];
    snprintf(number, sizeof number, "%ld", seen);
    record("fault", call, number);
    if (fault_stack)
        overflow(0);
    errno = fault_errno;
    return 1;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* ---- The interposers --------------------------------------------------- */

void* malloc(size_t size)
{
    /* No path, and no record of each call: the record itself allocates nothing. */
    if (ready && fault_call && strcmp(fault_call, "malloc") == 0 && fault_here("malloc", NULL))
        return NULL;
    if (!ready)
        read_settings();
    return __libc_malloc(size);
}

int fchmod(int fd, mode_t mode)
{
    char path[PATH_MAX];
    fd_path(fd, path, sizeof path);
    if (fault_here("fchmod", path))
        return -1;
    return NEXT(fchmod)(fd, mode);
}

int fsync(int fd)
{
    char path[PATH_MAX];
    fd_path(fd, path, sizeof path);
    record("fsync", path, NULL);
    if (fault_here("fsync", path))
        return -1;
    return NEXT(fsync)(fd);
}

int rename(const char* from, const char* to)
{
    record("rename", from, to);
    if (fault_here("rename", to))
        return -1;
    return NEXT(rename)(from, to);
}

/* The path of a name opened in a folder, for matching. */
static void path_at(int at, const char* name, char* path, size_t size)
{
    if (name[0] == '/' || at == AT_FDCWD) {
        snprintf(path, size, "%s", name);
        return;
    }
    char folder[PATH_MAX];
    fd_path(at, folder, sizeof folder);
    snprintf(path, size, "%s/%s", folder, name);
}

int renameat(int from_at, const char* from, int to_at, const char* to)
{
    char from_path[2 * PATH_MAX], to_path[2 * PATH_MAX];
    path_at(from_at, from, from_path, sizeof from_path);
    path_at(to_at, to, to_path, sizeof to_path);
    record("rename", from_path, to_path);
    if (fault_here("rename", to_path))
        return -1;
    return NEXT(renameat)(from_at, from, to_at, to);
}

/* The mode argument comes only with a file to be made. */
#define MODE_ARGUMENT(flags, mode)                                                                 \
    do {                                                                                           \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        mode = ((flags) & O_CREAT) || ((flags) & __O_TMPFILE) == __O_TMPFILE ? va_arg(args, mode_t) \
                                                                              : 0;                 \
        va_end(args);                                                                              \
    } while (0)

int open(const char* path, int flags, ...)
{
    mode_t mode;
    MODE_ARGUMENT(flags, mode);
    if (fault_here("open", path))
        return -1;
    return NEXT(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    mode_t mode;
    MODE_ARGUMENT(flags, mode);
    if (fault_here("open64", path))
        return -1;
    return NEXT(open64)(path, flags, mode);
}

int openat(int at, const char* name, int flags, ...)
{
    mode_t mode;
    MODE_ARGUMENT(flags, mode);
    char path[2 * PATH_MAX];
    path_at(at, name, path, sizeof path);
    if (fault_here("openat", path))
        return -1;
    /* A new file made where no file of that name may be: a hidden file. */
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && fault_here("create", path))
        return -1;
    return NEXT(openat)(at, name, flags, mode);
}

int openat64(int at, const char* name, int flags, ...)
{
    mode_t mode;
    MODE_ARGUMENT(flags, mode);
    char path[2 * PATH_MAX];
    path_at(at, name, path, sizeof path);
    if (fault_here("openat64", path))
        return -1;
    return NEXT(openat64)(at, name, flags, mode);
}

/* The host's reading of a folder (readdir's own reading is internal to the
 * C library and cannot be reached from here). */
ssize_t getdents64(int fd, void* buffer, size_t length)
{
    char path[PATH_MAX];
    fd_path(fd, path, sizeof path);
    if (fault_here("getdents64", path))
        return -1;
    return NEXT(getdents64)(fd, buffer, length);
}

/* Reads of a file the program wrote and reads back (a scratch file has
 * the name "#INODE (deleted)" in its folder). Every other read passes at
 * the cost of a look at the settings. */
ssize_t read(int fd, void* buffer, size_t length)
{
    read_settings();
    if (fault_call && strcmp(fault_call, "read") == 0) {
        char path[PATH_MAX];
        fd_path(fd, path, sizeof path);
        if (fault_here("read", path))
            return -1;
    }
    return NEXT(read)(fd, buffer, length);
}
