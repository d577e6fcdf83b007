// Signals: Ctrl-Break (SIGINT).
#include <signal.h>
#include <unistd.h>

#include "console/host_posix.h"

namespace lumbra::host {

namespace {

int (*break_handler)() = nullptr;

void on_interrupt(int)
{
    posix::in_break = 1;
    int result = break_handler ? break_handler() : 0;
    if (result == 0)
        _exit(0);
    posix::in_break = 0;
}

}  // namespace

void install_break_handler(int (*handler)())
{
    posix::open_console();
    break_handler = handler;
    struct sigaction sa = {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
}

}  // namespace lumbra::host
