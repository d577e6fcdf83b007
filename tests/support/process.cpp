// Test support may use the host directly: it runs the program under test,
// it is not part of it.
#include "support/process.h"
#include "support/sanitizers.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "run/names.h"
#include "support/expected.h"

namespace lumbra::test {
namespace {

void drain(int fd, std::string& into, bool& open)
{
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

}  // namespace

std::vector<std::string> with_fault(const std::string& call, const std::string& error, int nth,
                                    const std::string& log)
{
    // The sanitizer's runtime does not mind coming after the library.
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + LUMBRA2_FAULT_LIBRARY,
                                    "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (!call.empty())
        env.push_back("LUMBRA_FAULT_CALL=" + call);
    if (!error.empty())
        env.push_back("LUMBRA_FAULT_ERRNO=" + error);
    if (nth)
        env.push_back("LUMBRA_FAULT_NTH=" + std::to_string(nth));
    if (!log.empty())
        env.push_back("LUMBRA_FAULT_LOG=" + log);
    return env;
}

run_result run_program(const std::vector<std::string>& args, const run_options& options)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    int master = -1, slave = -1;
    if (options.terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");

    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : options.env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    if (options.out_nonblocking)
        fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid();
        if (options.terminal) {
            ioctl(slave, TIOCSCTTY, 0);
            close(master);
        }
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        if (!options.out_file.empty()) {
            int file = open(options.out_file.c_str(), O_WRONLY);
            if (file < 0)
                _exit(125);
            dup2(file, 1);
        } else {
            dup2(out[1], 1);
        }
        dup2(options.err_on_out ? 1 : err[1], 2);
        // The program starts with 0-2 only, as from a shell or cron: no
        // descriptor of the test may hide one the program leaks.
        close_range(3, ~0U, 0);
        for (int fd : options.closed)
            close(fd);
        for (int sig : options.ignored)
            signal(sig, SIG_IGN);
        if (options.memory_limit) {
            struct rlimit limit = {options.memory_limit, options.memory_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.process_limit) {
            struct rlimit limit = {options.process_limit, options.process_limit};
            setrlimit(RLIMIT_NPROC, &limit);
        }
        if (options.file_size_limit) {
            struct rlimit limit = {options.file_size_limit, options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.descriptor_limit) {
            struct rlimit limit = {options.descriptor_limit, options.descriptor_limit};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (options.cpu_seconds_limit) {
            struct rlimit limit = {options.cpu_seconds_limit, options.cpu_seconds_limit};
            setrlimit(RLIMIT_CPU, &limit);
        }
        // A signal that ends the run leaves no core file in the test's tree.
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(127);
        if (options.uid >= 0) {
            if (setgid(static_cast<gid_t>(options.uid)) != 0 || setuid(static_cast<uid_t>(options.uid)) != 0)
                _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (slave >= 0)
        close(slave);
    if (options.out_reader_closed) {
        close(out[0]);
        out[0] = open("/dev/null", O_RDONLY);
    }
    if (options.while_running)
        options.while_running(pid);
    run_result result;
    if (options.while_running_with_fds)
        options.while_running_with_fds(pid, out[0], master);
    if (options.out_nonblocking) {
        // Full, and left full a while: the process meets a pipe that takes nothing.
        wait_until_pipe_holds(out[0], pipe_capacity(out[0]) - 4096);
        struct timespec pause = {0, 200 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }

    bool out_open = true, err_open = true, tty_open = master >= 0;
    while (out_open || err_open) {
        struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}};
        int n = poll(fds, tty_open ? 3 : 2, 10000);
        if (n <= 0)
            break;
        if (out_open && fds[0].revents)
            drain(out[0], result.out, out_open);
        if (err_open && fds[1].revents)
            drain(err[0], result.err, err_open);
        if (tty_open && fds[2].revents)
            drain(master, result.terminal, tty_open);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (master >= 0) {
        // What is left on the terminal after the process has gone.
        fcntl(master, F_SETFL, O_NONBLOCK);
        bool open = true;
        while (open) {
            std::size_t before = result.terminal.size();
            drain(master, result.terminal, open);
            if (result.terminal.size() == before)
                break;
        }
        close(master);
    }
    close(out[0]);
    close(err[0]);
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    return result;
}

run_result run_lumbra2(const std::vector<std::string>& words, const std::string& cwd,
                       std::vector<std::string> env, bool terminal)
{
    run_options options;
    options.env = std::move(env);
    options.terminal = terminal;
    return run_lumbra2_with(words, cwd, std::move(options));
}

run_result run_lumbra2_with(const std::vector<std::string>& words, const std::string& cwd, run_options options)
{
    std::vector<std::string> args = {LUMBRA2_BINARY};
    args.insert(args.end(), words.begin(), words.end());
    options.env.push_back("TZ=UTC");
    options.cwd = cwd;
    return run_program(args, options);
}

run_result run_lumbra2_both(const std::vector<std::string>& words, const std::string& cwd, run_options options,
                            const std::string& listing_path)
{
    auto with = [&](const char* threads) {
        std::vector<std::string> all = words;
        all.push_back(threads);
        return run_lumbra2_with(all, cwd, options);
    };
    bool appends = false;
    for (const auto& w : words)
        appends = appends || equal_folded(w, "/append") || equal_folded(w, "-append");
    if (appends || options.while_running || options.while_running_with_fds)
        return with("/threads=8");
    auto listing = [&] {
        std::ifstream in(listing_path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return in ? without_date_line(text) : std::string("<no listing>");
    };
    run_result one = with("/threads=1");
    std::string one_listing = listing();
    run_result many = with("/threads=8");
    EXPECT_EQ(many.status, one.status) << "/threads=8";
    EXPECT_EQ(many.signal, one.signal) << "/threads=8";
    EXPECT_EQ(fixed_timing(many.out), fixed_timing(one.out)) << "/threads=8";
    EXPECT_EQ(many.err, one.err) << "/threads=8";
    EXPECT_EQ(fixed_timing(many.terminal), fixed_timing(one.terminal)) << "/threads=8";
    EXPECT_EQ(listing(), one_listing) << "/threads=8";
    return one;
}

run_result run_tool(const std::vector<std::string>& words, const std::string& cwd, const std::string& home)
{
    run_options options;
    const char* path = std::getenv("PATH");
    options.env = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + home};
    options.cwd = cwd;
    std::vector<std::string> args = {"/usr/bin/env"};
    args.insert(args.end(), words.begin(), words.end());
    return run_program(args, options);
}

bool running_as_root() { return geteuid() == 0; }

void send_interrupt(int pid) { kill(pid, SIGINT); }

int hold_fifo_writer(const std::string& path)
{
    for (int i = 0; i < 4000; ++i) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            return fd;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    throw std::runtime_error("nobody opened the FIFO");
}

void close_fd(int fd) { close(fd); }

void wait_until_ended(int pid)
{
    for (int i = 0; i < 2000; ++i) {
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void send_signal(int pid, int sig) { kill(pid, sig); }

void signal_until_ended(int pid, int sig)
{
    for (int i = 0; i < 2000; ++i) {
        if (i % 20 == 0)
            kill(pid, sig);
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void end_by_signal(int pid, int sig)
{
    if (thread_sanitizer) {
        signal_until_ended(pid, sig);
        return;
    }
    kill(pid, sig);
    wait_until_ended(pid);
}

int pipe_capacity(int fd) { return fcntl(fd, F_GETPIPE_SZ); }

void wait_until_pipe_holds(int fd, int bytes)
{
    for (int i = 0; i < 2000; ++i) {
        int held = 0;
        if (ioctl(fd, FIONREAD, &held) == 0 && held >= bytes)
            return;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void read_available(int fd, std::string& into, int wait_ms, std::size_t max_bytes)
{
    struct pollfd p = {fd, POLLIN, 0};
    while (max_bytes > 0 && poll(&p, 1, wait_ms) > 0) {
        char buf[4096];
        ssize_t n = ::read(fd, buf, max_bytes < sizeof buf ? max_bytes : sizeof buf);
        if (n <= 0)
            return;
        into.append(buf, static_cast<std::size_t>(n));
        max_bytes -= static_cast<std::size_t>(n);
        wait_ms = 0;
    }
}

void make_fifo(const std::string& path)
{
    if (mkfifo(path.c_str(), 0644) != 0)
        throw std::runtime_error("mkfifo failed");
}

}  // namespace lumbra::test
