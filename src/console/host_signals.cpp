// Signals and descriptors: every signal that would end the run (Ctrl-Break
// included) takes back what the run has not published; SIGPIPE ignored;
// descriptors 0-2 kept from being taken by the files of the run. The
// handlers use only async-signal-safe calls.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "console/host_posix.h"

namespace lumbra::host {

namespace {

int (*break_handler)() = nullptr;

// The files the run has not published, in a fixed table the handlers read
// without allocating: a hidden file to remove, or an appended destination
// to cut back to the length it had when the run opened it. A hidden file
// is removed by its name in its folder's descriptor, never by its path. A
// slot is filled before its kind is set, and freed by its kind alone.
constexpr sig_atomic_t slot_free = 0, slot_hidden = 1, slot_appended = 2;
struct unpublished_slot {
    volatile sig_atomic_t kind = slot_free;
    char name[NAME_MAX + 1] = {};
    int fd = -1;  // the hidden file's folder, or the appended file
    off_t length = 0;
};
constexpr int slot_count = 8;
unpublished_slot unpublished[slot_count];

// Signals that come from outside, at any time; each of them ends the run.
constexpr int ending_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// Signals of a fault of the run itself: they cannot wait, so they are never
// held off, and their handler runs on a stack of its own (a stack overflow).
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

alignas(16) char fault_stack[64 * 1024];

void take_back(unpublished_slot& slot)
{
    sig_atomic_t kind = slot.kind;
    if (kind == slot_hidden)
        ::unlinkat(slot.fd, slot.name, 0);
    else if (kind == slot_appended)
        while (::ftruncate(slot.fd, slot.length) != 0 && errno == EINTR) {
        }
    slot.kind = slot_free;
}

void take_back_all()
{
    int saved = errno;
    for (auto& slot : unpublished)
        take_back(slot);
    errno = saved;
}

// The handlers may interrupt anything, the allocator included, and never
// return: the address sanitizer's bookkeeping before a call that does not
// return allocates, and would wait for ever on the allocator's lock, so
// they are not instrumented.
__attribute__((no_sanitize("address"))) void on_interrupt(int)
{
    take_back_all();
    posix::in_break = 1;
    int result = break_handler ? break_handler() : 0;
    if (result == 0)
        _exit(0);
    posix::in_break = 0;
}

// Ends the process by the signal itself, so that the shell sees it.
__attribute__((no_sanitize("address"))) void on_ending(int sig)
{
    take_back_all();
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

void add_ending_signals(sigset_t& set)
{
    for (int s : ending_signals)
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset(&set, s);
}

// Installs a handler unless the signal came to the run ignored (SIGINT in
// a background job, SIGHUP under nohup).
void handle(int sig, void (*handler)(int))
{
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa = {};
    sa.sa_handler = handler;
    // One handler at a time: none of them returns to the run.
    sigemptyset(&sa.sa_mask);
    add_ending_signals(sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_ONSTACK;
    sigaction(sig, &sa, nullptr);
}

int fill_slot(sig_atomic_t kind, const char* name, int fd, off_t length)
{
    std::size_t n = name ? std::strlen(name) : 0;
    if (n > NAME_MAX)
        return -1;
    for (int i = 0; i < slot_count; ++i) {
        unpublished_slot& slot = unpublished[i];
        if (slot.kind != slot_free)
            continue;
        if (name)
            std::memcpy(slot.name, name, n + 1);
        slot.fd = fd;
        slot.length = length;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.kind = kind;
        return i;
    }
    return -1;
}

}  // namespace

namespace posix {

int note_unpublished(int folder_fd, const char* name) { return fill_slot(slot_hidden, name, folder_fd, 0); }

int note_appended(int fd, off_t length) { return fill_slot(slot_appended, nullptr, fd, length); }

void forget_unpublished(int slot)
{
    if (slot >= 0 && slot < slot_count)
        unpublished[slot].kind = slot_free;
}

void take_back_unpublished(int slot)
{
    if (slot >= 0 && slot < slot_count)
        take_back(unpublished[slot]);
}

void signals_of_threads(sigset_t& set)
{
    sigfillset(&set);
    for (int s : fault_signals)
        sigdelset(&set, s);
}

void take_file_size_signal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

constexpr std::size_t thread_fault_stack_size = 64 * 1024;

thread_fault_stack::thread_fault_stack() : stack_(new (std::nothrow) char[thread_fault_stack_size])
{
    // Without memory for it, the thread goes without.
    if (!stack_)
        return;
    stack_t stack = {};
    stack.ss_sp = stack_.get();
    stack.ss_size = thread_fault_stack_size;
    sigaltstack(&stack, nullptr);
}

thread_fault_stack::~thread_fault_stack()
{
    if (!stack_)
        return;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
}

signal_hold::signal_hold()
{
    sigset_t set;
    sigemptyset(&set);
    add_ending_signals(set);
    sigprocmask(SIG_BLOCK, &set, &old_);
}

signal_hold::~signal_hold() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace posix

void install_break_handler(int (*handler)())
{
    posix::open_console();
    break_handler = handler;
    stack_t stack = {};
    stack.ss_sp = fault_stack;
    stack.ss_size = sizeof fault_stack;
    sigaltstack(&stack, nullptr);
    handle(SIGINT, on_interrupt);
    for (int s : ending_signals)
        if (s != SIGINT)
            handle(s, on_ending);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        handle(s, on_ending);
    for (int s : fault_signals)
        handle(s, on_ending);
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
