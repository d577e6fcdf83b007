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
    // The same with the reading end of its standard output and the
    // terminal's master side (-1 without a terminal), read by the test
    // itself until the call returns.
    std::function<void(int pid, int out, int terminal)> while_running_with_fds;

    // Faults of the process's surroundings, made before it starts.
    std::vector<int> closed;        // descriptors 0-2 closed
    std::vector<int> ignored;       // signals it inherits as ignored
    std::string out_file;           // standard output on this file (e.g. /dev/full), not a pipe
    bool out_reader_closed = false; // standard output a pipe that nobody reads: closed at once
    bool out_nonblocking = false;   // standard output a non-blocking pipe, read only once full
    unsigned long memory_limit = 0; // address space limit in bytes (0: none)
    unsigned long process_limit = 0; // processes and threads of its user (RLIMIT_NPROC; 0: none)
    unsigned long file_size_limit = 0; // largest file it may write, in bytes (ulimit -f; 0: none)
    unsigned long descriptor_limit = 0; // open descriptors (ulimit -n; 0: as it is)
    unsigned long cpu_seconds_limit = 0; // processor time it may take (RLIMIT_CPU; 0: none)
    bool err_on_out = false;        // standard error on the same pipe as standard output
};

struct run_result {
    int status = -1;          // exit status, or -1 when ended by a signal
    int signal = 0;
    std::string out, err;     // standard output and standard error
    std::string terminal;     // what the process wrote on its terminal
};

run_result run_program(const std::vector<std::string>& args, const run_options& options);

// The fault library (LD_PRELOAD) with one host call made to fail, as the
// LUMBRA_FAULT_* words say: environment entries to add to a run's env.
std::vector<std::string> with_fault(const std::string& call, const std::string& error, int nth = 0,
                                    const std::string& log = "");

// The built lumbra2 with the given words, TZ=UTC, in folder cwd.
run_result run_lumbra2(const std::vector<std::string>& words, const std::string& cwd,
                       std::vector<std::string> env = {}, bool terminal = false);
// The same with every option of run_program; TZ=UTC is added to its env.
run_result run_lumbra2_with(const std::vector<std::string>& words, const std::string& cwd, run_options options);
// The same twice: reading each folder at its turn (/threads=1), then with
// eight threads reading ahead (/threads=8); checks that both write the same
// bytes on every channel, end alike and leave the same listing at
// listing_path (its date line aside), and returns the first. A run that
// cannot be repeated (it appends, or the test acts while it runs) is run
// once, with eight threads.
run_result run_lumbra2_both(const std::vector<std::string>& words, const std::string& cwd, run_options options,
                            const std::string& listing_path);

// A tool found on the test's PATH (tidy, unzip, python3, chromium), with
// that PATH and HOME as its only environment, in folder cwd.
run_result run_tool(const std::vector<std::string>& words, const std::string& cwd, const std::string& home);

bool running_as_root();
void send_interrupt(int pid);
// Blocks until some process holds the FIFO at path open for reading, and
// returns a writer's descriptor that keeps that reader waiting in its read.
int hold_fifo_writer(const std::string& path);
void close_fd(int fd);
// Waits (up to ten seconds) until the process has ended, without reaping it.
void wait_until_ended(int pid);
// Sends the signal, and again every tenth of a second until the process
// ended (or ten seconds went by): for ThreadSanitizer's runtime, which
// holds an asynchronous signal back until the thread it came to calls into
// it, and now and then never hands it on.
void signal_until_ended(int pid, int sig);
// Sends the signal once and waits until the process ended; under
// ThreadSanitizer it is sent until the run ends (see above).
void end_by_signal(int pid, int sig);
void make_fifo(const std::string& path);
void send_signal(int pid, int sig);
// Waits (up to ten seconds) until the pipe holds at least that many bytes.
void wait_until_pipe_holds(int fd, int bytes);
// Reads what is there, at most max_bytes, waiting up to wait_ms for the
// first byte, and appends it.
void read_available(int fd, std::string& into, int wait_ms, std::size_t max_bytes = 1 << 30);
// Bytes a pipe takes before a writer waits.
int pipe_capacity(int fd);

}  // namespace lumbra::test
