// The one way a fatal error or a help text ends the run: an exception
// carrying the exit status, which the program's entry point (and every
// test) catches.
#pragma once

namespace lumbra {

struct run_exit {
    int status;
};

// Ends the run with an exit status. Never returns.
[[noreturn]] void end_run(int status);

}  // namespace lumbra
