// Signals and descriptors: Ctrl-Break (SIGINT), SIGTERM and SIGHUP, which
// each remove a listing not yet published; SIGPIPE ignored; descriptors 0-2
// kept from being taken by the files of the run. The handlers use only
// async-signal-safe calls.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/host_posix.h"

namespace lumbra::host {

namespace {

int (*break_handler)() = nullptr;

// The listing being published, while there is one.
char unpublished[PATH_MAX];
volatile sig_atomic_t have_unpublished = 0;

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

void remove_unpublished()
{
    if (have_unpublished) {
        ::unlink(unpublished);
        have_unpublished = 0;
    }
}

void on_interrupt(int)
{
    remove_unpublished();
    posix::in_break = 1;
    int result = break_handler ? break_handler() : 0;
    if (result == 0)
        _exit(0);
    posix::in_break = 0;
}

// Ends the process by the signal itself, so that the shell sees it.
void on_terminate(int sig)
{
    remove_unpublished();
    posix::write_kept_from_handler();
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + sig);
}

// Installs a handler unless the signal came to the run ignored (SIGINT in
// a background job, SIGHUP under nohup).
void handle(int sig, void (*handler)(int))
{
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // One handler at a time: none of them returns to the run.
    for (int s : ending_signals)
        sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

namespace posix {

void note_unpublished(const char* path)
{
    std::size_t n = std::strlen(path);
    if (n >= sizeof unpublished)
        return;
    std::memcpy(unpublished, path, n + 1);
    have_unpublished = 1;
}

void forget_unpublished() { have_unpublished = 0; }

signal_hold::signal_hold()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : ending_signals)
        sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
}

signal_hold::~signal_hold() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace posix

void install_break_handler(int (*handler)())
{
    posix::open_console();
    break_handler = handler;
    handle(SIGINT, on_interrupt);
    handle(SIGTERM, on_terminate);
    handle(SIGHUP, on_terminate);
}

void prepare_process()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is the closed one.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd)
            ::close(null);
    }
}

}  // namespace lumbra::host
