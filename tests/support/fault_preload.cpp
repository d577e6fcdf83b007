// Faults that only injection reaches, for a program run by a test with this
// library in LD_PRELOAD. The test names one host call and how it fails:
//
//   LUMBRA_FAULT_CALL   the call, as in the table below ("getdents64")
//   LUMBRA_FAULT_ERRNO  the error it gives, by name ("EIO")
//   LUMBRA_FAULT_PATH   only calls on a path holding this text (a call on a
//                       descriptor is matched by the path the descriptor
//                       has); unset: every call
//   LUMBRA_FAULT_NTH    only the nth matching call (from 1); unset: every one
//
// Each interposed call is one row of the table and one small function that
// asks fault_for() whether to fail and otherwise goes on to the real call.
// The host's own headers may wrap these calls for fortified builds; here
// they are defined, so none of that applies.
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

namespace {

// ---- The table ----------------------------------------------------------------

enum call_index { call_getdents64, call_open, call_open64, call_openat, call_openat64, call_count };

// In the order of call_index.
const char* const call_names[call_count] = {"getdents64", "open", "open64", "openat", "openat64"};

void* real_calls[call_count];

template <class Fn>
Fn real(call_index call)
{
    if (!real_calls[call])
        real_calls[call] = dlsym(RTLD_NEXT, call_names[call]);
    return reinterpret_cast<Fn>(real_calls[call]);
}

// ---- Which call fails, and how --------------------------------------------------

const struct {
    const char* name;
    int value;
} error_names[] = {
    {"EIO", EIO},       {"ESTALE", ESTALE}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM},
    {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EPERM", EPERM},   {"EACCES", EACCES}, {"ENOENT", ENOENT},
    {"EINTR", EINTR},   {"EAGAIN", EAGAIN}, {"EROFS", EROFS},   {"EXDEV", EXDEV},   {"EBUSY", EBUSY},
};

int error_by_name(const char* name)
{
    for (size_t i = 0; i < sizeof error_names / sizeof error_names[0]; ++i)
        if (strcmp(error_names[i].name, name) == 0)
            return error_names[i].value;
    return EIO;
}

long matching_calls;

// The error the call is to fail with, or 0 to make the real call. path may
// be null for a call on nothing that can be named.
int fault_for(call_index call, const char* path)
{
    const char* which = getenv("LUMBRA_FAULT_CALL");
    if (!which || strcmp(which, call_names[call]) != 0)
        return 0;
    const char* part = getenv("LUMBRA_FAULT_PATH");
    if (part && *part && (!path || !strstr(path, part)))
        return 0;
    ++matching_calls;
    const char* nth = getenv("LUMBRA_FAULT_NTH");
    if (nth && *nth && atol(nth) != matching_calls)
        return 0;
    const char* err = getenv("LUMBRA_FAULT_ERRNO");
    return error_by_name(err ? err : "EIO");
}

// The path a descriptor has, for matching; "" when it cannot be told.
const char* path_of_fd(int fd, char* buffer, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, buffer, size - 1);
    buffer[n < 0 ? 0 : n] = '\0';
    return buffer;
}

// The path of a name opened in a folder, for matching.
const char* path_at(int at, const char* name, char* buffer, size_t size)
{
    if (name[0] == '/' || at == AT_FDCWD) {
        snprintf(buffer, size, "%s", name);
        return buffer;
    }
    char folder[4096];
    snprintf(buffer, size, "%s/%s", path_of_fd(at, folder, sizeof folder), name);
    return buffer;
}

mode_t mode_argument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(args, mode_t) : 0;
}

using getdents64_call = ssize_t (*)(int, void*, size_t);
using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);

int open_call(call_index call, const char* path, int flags, mode_t mode)
{
    int err = fault_for(call, path);
    if (err) {
        errno = err;
        return -1;
    }
    return real<open_fn>(call)(path, flags, mode);
}

int openat_call(call_index call, int at, const char* name, int flags, mode_t mode)
{
    char path[8192];
    int err = fault_for(call, path_at(at, name, path, sizeof path));
    if (err) {
        errno = err;
        return -1;
    }
    return real<openat_fn>(call)(at, name, flags, mode);
}

}  // namespace

// ---- The interposers -------------------------------------------------------------

extern "C" {

ssize_t getdents64(int fd, void* buffer, size_t length)
{
    char path[4096];
    int err = fault_for(call_getdents64, path_of_fd(fd, path, sizeof path));
    if (err) {
        errno = err;
        return -1;
    }
    return real<getdents64_call>(call_getdents64)(fd, buffer, length);
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_call(call_open, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_call(call_open64, path, flags, mode);
}

int openat(int at, const char* name, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    return openat_call(call_openat, at, name, flags, mode);
}

int openat64(int at, const char* name, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    return openat_call(call_openat64, at, name, flags, mode);
}

}  // extern "C"
