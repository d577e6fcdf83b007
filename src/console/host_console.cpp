// The console: the status channel (the terminal, or standard output), its
// colour, standard output and standard error, each written with write(2)
// from buffers the signal handlers can still reach.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "console/host_posix.h"

namespace lumbra::host {

namespace {

// A console channel with its own buffer, written out with write(2) so the
// Ctrl-Break handler can still use it.
struct channel {
    channel(int descriptor) : fd(descriptor) {}

    int fd;
    bool line_buffered = false;
    char buf[64 * 1024];
    volatile std::size_t len = 0;

    void flush()
    {
        std::size_t n = len;
        const char* p = buf;
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        len = 0;
    }

    void put(std::string_view text)
    {
        while (!text.empty()) {
            std::size_t room = sizeof buf - len;
            if (room == 0) {
                flush();
                continue;
            }
            std::size_t n = text.size() < room ? text.size() : room;
            std::memcpy(buf + len, text.data(), n);
            len = len + n;
            text.remove_prefix(n);
        }
    }
};

struct console_state {
    channel out{STDOUT_FILENO};
    channel tty{-1};
    bool use_tty = false;
    bool colour = false;
    console_capture* capture = nullptr;

    console_state()
    {
        tzset();
        out.line_buffered = isatty(STDOUT_FILENO) == 1;
        int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            tty.fd = fd;
            use_tty = true;
            const char* no_colour = std::getenv("NO_COLOR");
            colour = isatty(fd) == 1 && (!no_colour || !*no_colour);
        }
    }
};

console_state& console()
{
    static console_state state;
    return state;
}

void raw_write(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t w = ::write(fd, text.data(), text.size());
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(w));
    }
}

}  // namespace

namespace posix {
volatile sig_atomic_t in_break = 0;
void open_console() { console(); }
}  // namespace posix

using posix::in_break;

void status_write(std::string_view text)
{
    console_state& c = console();
    if (c.capture) {
        c.capture->status.append(text);
        return;
    }
    if (!c.use_tty) {
        if (in_break) {
            c.out.flush();
            raw_write(STDOUT_FILENO, text);
            return;
        }
        c.out.put(text);
        return;
    }
    if (in_break) {
        c.tty.flush();
        raw_write(c.tty.fd, text);
        return;
    }
    // Standard output may share the screen: what it holds goes first.
    if (c.out.line_buffered && c.out.len)
        c.out.flush();
    c.tty.put(text);
}

void status_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    status_write(text);
}

void status_colour(int colour)
{
    console_state& c = console();
    if (c.capture || !c.use_tty || !c.colour)
        return;
    status_write(colour == 15 ? "\x1b[1m" : "\x1b[22m");
}

void out_write(std::string_view text)
{
    console_state& c = console();
    if (c.capture) {
        c.capture->out.append(text);
        return;
    }
    if (c.use_tty && c.tty.len)
        c.tty.flush();
    c.out.put(text);
    if (c.out.line_buffered && text.find('\n') != std::string_view::npos)
        c.out.flush();
}

void out_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    out_write(text);
}

void err_write(std::string_view text)
{
    console_state& c = console();
    if (c.capture) {
        c.capture->err.append(text);
        return;
    }
    if (!in_break) {
        if (c.use_tty && c.tty.len)
            c.tty.flush();
        if (c.out.len)
            c.out.flush();
    }
    raw_write(STDERR_FILENO, text);
}

void err_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    err_write(text);
}

void flush_console()
{
    console_state& c = console();
    if (c.use_tty)
        c.tty.flush();
    c.out.flush();
}

void capture_console(console_capture* capture) { console().capture = capture; }

}  // namespace lumbra::host
