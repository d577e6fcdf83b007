// Runs the built program as a process, the way an operator or a scheduled
// job would: its own session with no controlling terminal unless a
// pseudo-terminal is asked for, a given environment and folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumbra::test {

struct run_options {
    std::vector<std::string> env;   // "NAME=value" entries; nothing else is passed
    std::string cwd;                // folder to run in (empty: the test's own)
    bool terminal = false;          // give the process a pseudo-terminal as its controlling terminal
    int uid = -1;                   // run as this user (needs root), or as the test's own
    // Called with the process id once the process runs, before its output is read.
    std::function<void(int pid)> while_running;
};

struct run_result {
    int status = -1;          // exit status, or -1 when ended by a signal
    int signal = 0;
    std::string out, err;     // standard output and standard error
    std::string terminal;     // what the process wrote on its terminal
};

run_result run_program(const std::vector<std::string>& args, const run_options& options);

// The built lumbra2 with the given words, TZ=UTC, in folder cwd.
run_result run_lumbra2(const std::vector<std::string>& words, const std::string& cwd,
                       std::vector<std::string> env = {}, bool terminal = false);

bool running_as_root();
void send_interrupt(int pid);
// Blocks until some process holds the FIFO at path open for reading, and
// returns a writer's descriptor that keeps that reader waiting in its read.
int hold_fifo_writer(const std::string& path);
void close_fd(int fd);
// Waits (up to ten seconds) until the process has ended, without reaping it.
void wait_until_ended(int pid);
void make_fifo(const std::string& path);

}  // namespace lumbra::test
