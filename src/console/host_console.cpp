// The console: the status channel (the terminal, or standard output), its
// colour, standard output and standard error, each written with write(2)
// from buffers that the signal handlers can still reach. A quiet run keeps
// the text of the first two, and writes it on standard error only before
// an error's text or at the end of a failed run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "console/host_posix.h"

namespace lumbra::host {

namespace posix {
volatile sig_atomic_t in_break = 0;
}  // namespace posix

using posix::in_break;

namespace {

// Set once a console write failed: console output ends for the rest of the run.
volatile sig_atomic_t console_failed = 0;

// Writes all of text, waiting while the descriptor would block. False on a
// failure of the write itself.
bool write_all(int fd, const char* text, std::size_t size)
{
    while (size > 0) {
        ssize_t w = ::write(fd, text, size);
        if (w > 0) {
            text += w;
            size -= static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// A console channel with its own buffer. The bytes from begin to end are
// not written yet; while a write of them is under way, writing is set, and
// how much of it got out is unknown until it returns. So the Ctrl-Break
// handler writes out what is left only when no write was cut short, and
// never writes a byte twice.
struct channel {
    explicit channel(int descriptor) : fd(descriptor) {}

    int fd;
    char buf[64 * 1024];
    volatile std::size_t begin = 0, end = 0;
    volatile sig_atomic_t writing = 0;

    void fail()
    {
        console_failed = 1;
        end = 0;
        begin = 0;
    }

    void flush()
    {
        while (begin < end && !console_failed) {
            writing = 1;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            ssize_t w = ::write(fd, buf + begin, end - begin);
            if (w > 0)
                begin = begin + static_cast<std::size_t>(w);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            writing = 0;
            if (w > 0 || (w < 0 && errno == EINTR))
                continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                struct pollfd p = {fd, POLLOUT, 0};
                if (::poll(&p, 1, -1) >= 0 || errno == EINTR)
                    continue;
            }
            fail();
        }
        // Emptied end first: at no moment do written bytes look unwritten.
        end = 0;
        begin = 0;
    }

    // From a signal handler: what is left, unless a write was cut short.
    void flush_from_handler()
    {
        if (writing || console_failed)
            return;
        std::size_t from = begin, to = end;
        if (from < to && !write_all(fd, buf + from, to - from))
            console_failed = 1;
        begin = to;
    }

    void put(std::string_view text)
    {
        while (!text.empty() && !console_failed) {
            std::size_t room = sizeof buf - end;
            if (room == 0) {
                flush();
                continue;
            }
            std::size_t n = text.size() < room ? text.size() : room;
            std::memcpy(buf + end, text.data(), n);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            end = end + n;
            text.remove_prefix(n);
        }
    }

    bool holds_text() const { return begin < end; }
};

// The text a quiet run keeps. It only grows until it is written on
// standard error, one line for each directory of the walk. A handler may
// write it out at any moment: the bytes from 0 to size are always in place
// in data, a larger buffer takes its place only once it holds them, and
// the main code writes it out with the ending signals held off.
struct kept_text {
    char* volatile data = nullptr;
    volatile std::size_t size = 0;
    std::size_t capacity = 0;

    void add(std::string_view text)
    {
        if (text.size() > capacity - size) {
            std::size_t wanted = capacity ? capacity : 4096;
            while (wanted - size < text.size())
                wanted *= 2;
            char* bigger = new char[wanted];
            if (size > 0)
                std::memcpy(bigger, data, size);
            char* old = data;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            data = bigger;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            capacity = wanted;
            delete[] old;
        }
        std::memcpy(data + size, text.data(), text.size());
        std::atomic_signal_fence(std::memory_order_seq_cst);
        size = size + text.size();
    }

    void drop()
    {
        size = 0;
        delete[] data;
        data = nullptr;
        capacity = 0;
    }
};

bool colour_wanted()
{
    const char* no_colour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return (!no_colour || !*no_colour) && !(term && std::strcmp(term, "dumb") == 0);
}

struct console_state {
    channel out{STDOUT_FILENO};
    channel tty{-1};
    bool use_tty = false;
    bool colour = false;
    console_capture* capture = nullptr;
    volatile sig_atomic_t quiet = 0;
    kept_text kept;

    console_state()
    {
        tzset();
        int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            tty.fd = fd;
            use_tty = true;
            colour = isatty(fd) == 1 && colour_wanted();
        }
    }
};

console_state& console()
{
    static console_state state;
    return state;
}

// Straight out, for the handlers: what the channel held first, then text.
void write_from_handler(channel& ch, std::string_view text)
{
    ch.flush_from_handler();
    if (!console_failed && !write_all(ch.fd, text.data(), text.size()))
        console_failed = 1;
}

// What a quiet run keeps, on standard error (or the captured error text),
// and no longer kept. Called with the ending signals held off, or from
// their handlers.
void write_kept(console_state& c)
{
    std::size_t size = c.kept.size;
    if (size == 0)
        return;
    if (c.capture)
        c.capture->err.append(c.kept.data, size);
    else
        write_all(STDERR_FILENO, c.kept.data, size);
    c.kept.size = 0;
}

// Text for standard output or the terminal in a quiet run. A handler ends
// the run, so what it writes goes straight to standard error, after what
// is kept: it never grows the buffer that the code it cut short may be
// growing.
void keep(console_state& c, std::string_view text)
{
    if (!in_break) {
        c.kept.add(text);
        return;
    }
    write_kept(c);
    if (c.capture)
        c.capture->err.append(text);
    else
        write_all(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

namespace posix {

void open_console() { console(); }

void write_kept_from_handler() { write_kept(console()); }

}  // namespace posix

void status_write(std::string_view text)
{
    console_state& c = console();
    if (c.quiet) {
        keep(c, text);
        return;
    }
    if (c.capture) {
        c.capture->status.append(text);
        return;
    }
    if (console_failed)
        return;
    if (!c.use_tty) {
        // Standard output is written out at each line end, by out_write.
        if (in_break)
            write_from_handler(c.out, text);
        else
            c.out.put(text);
        return;
    }
    if (in_break) {
        c.out.flush_from_handler();
        write_from_handler(c.tty, text);
        return;
    }
    // On the terminal each piece shows at once: the directory being read is
    // on the screen while it is read. Standard output may share the screen:
    // what it holds goes first.
    if (c.out.holds_text())
        c.out.flush();
    c.tty.put(text);
    c.tty.flush();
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
    if (c.quiet || c.capture || !c.use_tty || !c.colour)
        return;
    status_write(colour == 15 ? "\x1b[1m" : "\x1b[22m");
}

void out_write(std::string_view text)
{
    console_state& c = console();
    if (c.quiet) {
        keep(c, text);
        return;
    }
    answer_write(text);
}

void answer_write(std::string_view text)
{
    console_state& c = console();
    if (c.capture) {
        c.capture->out.append(text);
        return;
    }
    if (in_break) {
        write_from_handler(c.out, text);
        return;
    }
    c.out.put(text);
    if (text.find('\n') != std::string_view::npos)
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
    if (c.quiet) {
        if (in_break) {
            write_kept(c);
        } else {
            posix::signal_hold hold;
            write_kept(c);
        }
    }
    if (c.capture) {
        c.capture->err.append(text);
        return;
    }
    // What the console holds goes first, so the two read in order.
    if (!in_break)
        c.out.flush();
    write_all(STDERR_FILENO, text.data(), text.size());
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

bool console_write_failed() { return console_failed != 0; }

void quiet_console(bool on)
{
    console_state& c = console();
    c.quiet = on ? 1 : 0;
}

void end_quiet_console(bool failed)
{
    console_state& c = console();
    if (!c.quiet)
        return;
    posix::signal_hold hold;
    if (failed)
        write_kept(c);
    c.quiet = 0;
    c.kept.drop();
}

void capture_console(console_capture* capture) { console().capture = capture; }

}  // namespace lumbra::host
