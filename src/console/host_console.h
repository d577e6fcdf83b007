// The console: status, output and error channels, a quiet run, Ctrl-Break
// and the signals that end a run.
#pragma once

#include <string>
#include <string_view>

namespace lumbra::host {

// The status channel is the controlling terminal when there is one, else
// standard output in order with everything written there. Colour (bold)
// only on a terminal and only when NO_COLOR is unset or empty.

void status_write(std::string_view text);
void status_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// 15 is bright (bold), 7 normal.
void status_colour(int colour);

void out_write(std::string_view text);
void out_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text the caller asked for (the help): on standard output, in a quiet run
// too.
void answer_write(std::string_view text);
void err_write(std::string_view text);
void err_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes out whatever the console channels still hold.
void flush_console();
// True once a write to standard output or the terminal failed (a closed
// pipe, a full device); console output then ended for the rest of the run.
bool console_write_failed();

// A quiet run: nothing is written on standard output or the terminal. What
// would have been is kept, in order and without colour, and each write on
// standard error writes what is kept first.
void quiet_console(bool on);
// The end of a quiet run: what is still kept goes to standard error when
// the run failed and is dropped when it did not; the console is then as
// before quiet_console.
void end_quiet_console(bool failed);

// Tests read the three channels as strings instead of the real streams.
struct console_capture {
    std::string status, out, err;
};
void capture_console(console_capture* capture);

// Ctrl-Break calls handler; 0 ends the program at once with status 0. Every
// other fatal signal ends it by that signal. Each first removes what is not
// published; a signal inherited as ignored stays ignored.
void install_break_handler(int (*handler)());

// Called first of all: descriptors 0, 1 and 2 that are closed at start are
// opened on /dev/null, so no file the run opens takes their place; SIGPIPE
// is ignored, so a closed pipe is a failed write and not the end.
void prepare_process();

}  // namespace lumbra::host
