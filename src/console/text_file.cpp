// Buffering and DOS text mode of the text streams, whatever holds the bytes:
// a host file, or a string in the tests.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "formats/dos_formats.h"
#include "console/host.h"
#include "console/host_posix.h"

namespace lumbra {

namespace host {

bool text_file::refill()
{
    if (at_end_)
        return false;
    if (!in_)
        in_ = std::make_unique_for_overwrite<char[]>(in_size);
    for (;;) {
        long got = fill(in_.get(), in_size);
        if (got < 0) {
            read_failed_ = true;
            at_end_ = true;
            return false;
        }
        if (got == 0) {
            at_end_ = true;
            return false;
        }
        if (raw_) {
            in_len_ = static_cast<std::size_t>(got);
            in_pos_ = 0;
            return true;
        }
        bool ended = false;
        in_len_ = dos_text_decode(std::string_view(in_.get(), static_cast<std::size_t>(got)),
                                  in_.get(), ended);
        in_pos_ = 0;
        if (ended) {
            // Nothing after the end-of-file mark is ever read.
            at_end_ = true;
            return in_len_ > 0;
        }
        if (in_len_ > 0)
            return true;
    }
}

int text_file::read_char()
{
    if (in_pos_ == in_len_ && !refill())
        return -1;
    return static_cast<unsigned char>(in_[in_pos_++]);
}

std::size_t text_file::read_line(char* buffer, int size)
{
    int n = 0;
    while (n < size - 1) {
        if (in_pos_ == in_len_ && !refill())
            break;
        std::size_t room = static_cast<std::size_t>(size - 1 - n);
        std::size_t avail = in_len_ - in_pos_;
        std::size_t take = avail < room ? avail : room;
        const char* src = in_.get() + in_pos_;
        const void* nl = std::memchr(src, '\n', take);
        if (nl)
            take = static_cast<std::size_t>(static_cast<const char*>(nl) - src) + 1;
        std::memcpy(buffer + n, src, take);
        n += static_cast<int>(take);
        in_pos_ += take;
        if (nl)
            break;
    }
    if (read_failed_) {
        // Like a line read that fails: the piece is not the file's.
        n = 0;
    }
    if (size > 0)
        buffer[n] = '\0';
    return static_cast<std::size_t>(n);
}

text_file::~text_file() = default;

void text_file::write_behind()
{
    if (behind_ || closed_ || !may_write_behind())
        return;
    try {
        behind_ = std::make_unique<piece_worker>([this](std::string_view piece) {
            if (!behind_started_) {
                behind_started_ = true;
                posix::take_file_size_signal();
            }
            if (!behind_failed_ && !store(piece.data(), piece.size()))
                behind_failed_ = true;
        });
    } catch (const std::exception&) {
        // No thread: stored as they come.
        behind_.reset();
    }
}

void text_file::end_behind()
{
    if (!behind_)
        return;
    behind_->stop();
    behind_.reset();
    if (behind_failed_)
        write_failed_ = true;
}

bool text_file::flush_out()
{
    if (out_len_ == 0)
        return true;
    if (tee_)
        tee_->take(std::string_view(out_.get(), out_len_));
    if (behind_ && !write_failed_ && hand_behind()) {
        out_len_ = 0;
        return true;
    }
    if (!write_failed_ && !store(out_.get(), out_len_))
        write_failed_ = true;
    out_len_ = 0;
    return !write_failed_;
}

bool text_file::hand_behind()
{
    try {
        std::string piece = behind_->spare();
        piece.assign(out_.get(), out_len_);
        behind_->put(std::move(piece));
        return true;
    } catch (const std::bad_alloc&) {
        // No memory for the piece: stored here, after the ones before it.
        end_behind();
        return false;
    }
}

void text_file::write(std::string_view text)
{
    if (!out_)
        out_ = std::make_unique_for_overwrite<char[]>(out_size);
    std::size_t full = behind_ ? behind_piece_size : out_size;
    while (!text.empty()) {
        // Each piece may double in size when its line ends are turned.
        std::size_t room = out_len_ < full ? (full - out_len_) / 2 : 0;
        if (room == 0) {
            flush_out();
            continue;
        }
        std::size_t piece = text.size() < room ? text.size() : room;
        std::size_t made;
        if (raw_) {
            std::memcpy(out_.get() + out_len_, text.data(), piece);
            made = piece;
        } else {
            made = dos_text_encode(text.substr(0, piece), out_.get() + out_len_);
        }
        out_len_ += made;
        written_ += made;
        text.remove_prefix(piece);
    }
}

void text_file::overwrite(std::uint64_t at, std::string_view bytes)
{
    if (closed_ || bytes.empty())
        return;
    std::uint64_t buffered_from = written_ - out_len_;
    if (at >= buffered_from) {
        std::memcpy(out_.get() + (at - buffered_from), bytes.data(), bytes.size());
        return;
    }
    // Stored already (what straddles the buffer goes out first, and a
    // thread storing the bytes is done with first): the bytes in their
    // place.
    if (at + bytes.size() > buffered_from)
        flush_out();
    end_behind();
    if (!write_failed_ && !store_at(at, bytes.data(), bytes.size()))
        write_failed_ = true;
}

void text_file::write_back()
{
    if (closed_)
        return;
    flush_out();
    end_behind();
    if (!write_failed_)
        start_write_back();
}

std::string format_text(const char* format, va_list args)
{
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

void text_file::print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    write(text);
}

bool text_file::close() { return publish(); }

bool text_file::finish()
{
    if (closed_)
        return !write_failed_;
    closed_ = true;
    flush_out();
    end_behind();
    if (!release(!write_failed_))
        write_failed_ = true;
    pending_ = !write_failed_;
    return !write_failed_;
}

bool text_file::publish()
{
    finish();
    if (!pending_)
        return !write_failed_;
    pending_ = false;
    if (!commit(true))
        write_failed_ = true;
    return !write_failed_;
}

void text_file::discard()
{
    if (closed_) {
        if (pending_) {
            pending_ = false;
            commit(false);
        }
        return;
    }
    closed_ = true;
    if (keeps_discarded_text())
        flush_out();
    end_behind();
    out_len_ = 0;
    write_failed_ = true;
    release(false);
}

bool text_file::identity(file_id&) const { return false; }

bool text_file::replaced_identity(file_id&) const { return false; }

namespace {

class bytes_file final : public text_file {
public:
    explicit bytes_file(std::string_view contents) : contents_(contents) {}
    bytes_file(std::string contents, const file_id& id, bool read_failed)
        : contents_(std::move(contents)), id_(id), has_id_(true), fails_at_end_(read_failed)
    {
    }
    ~bytes_file() override { close(); }

    bool identity(file_id& id) const override
    {
        if (has_id_)
            id = id_;
        return has_id_;
    }

protected:
    long fill(char* buffer, std::size_t size) override
    {
        std::size_t n = contents_.size() - pos_ < size ? contents_.size() - pos_ : size;
        if (n == 0 && fails_at_end_)
            return -1;
        std::memcpy(buffer, contents_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }
    bool store(const char*, std::size_t) override { return false; }
    bool release(bool) override { return true; }

private:
    std::string contents_;
    std::size_t pos_ = 0;
    file_id id_;
    bool has_id_ = false;
    bool fails_at_end_ = false;
};

class sink_file final : public text_file {
public:
    explicit sink_file(std::string* sink) : sink_(sink) {}
    ~sink_file() override { close(); }

protected:
    long fill(char*, std::size_t) override { return -1; }
    bool store(const char* data, std::size_t size) override
    {
        sink_->append(data, size);
        return true;
    }
    bool release(bool) override { return true; }

private:
    std::string* sink_;
};

}  // namespace

text_stream open_text_bytes(std::string_view contents) { return std::make_unique<bytes_file>(contents); }

text_stream open_text_bytes(std::string contents, const file_id& id, bool read_failed)
{
    return std::make_unique<bytes_file>(std::move(contents), id, read_failed);
}

text_stream open_text_sink(std::string* sink) { return std::make_unique<sink_file>(sink); }

}  // namespace host
}  // namespace lumbra
