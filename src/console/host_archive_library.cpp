// The archive service's reads of an upload: exact reads by pread at
// places inside the file, and libarchive fed from a window of it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "console/host_archive.h"
#include "run/names.h"

namespace lumbra::host::posix {
namespace {

la_ssize_t window_read(struct archive*, void* data, const void** block)
{
    auto* w = static_cast<window*>(data);
    std::int64_t left = w->end - w->at;
    // Bytes held in memory from held_at on serve what they cover.
    auto serve = [&](const unsigned char* held, std::int64_t held_at, std::int64_t held_size) -> la_ssize_t {
        if (!held || w->at < held_at || w->at >= held_at + held_size)
            return -1;
        std::int64_t n = std::min(left, held_at + held_size - w->at);
        *block = held + (w->at - held_at);
        w->at += n;
        return n;
    };
    if (la_ssize_t n = serve(w->head, w->head_at, w->head_size); n >= 0)
        return n;
    if (la_ssize_t n = serve(w->tail, w->tail_at, w->tail_size); n >= 0)
        return n;
    // A read from the file stops where held bytes begin.
    if (w->head && w->at < w->head_at)
        left = std::min(left, w->head_at - w->at);
    if (w->tail && w->at < w->tail_at)
        left = std::min(left, w->tail_at - w->at);
    std::size_t want = left < static_cast<std::int64_t>(w->buffer.size()) ? static_cast<std::size_t>(left)
                                                                            : w->buffer.size();
    *block = w->buffer.data();
    if (want == 0)
        return 0;
    for (;;) {
        ssize_t n = ::pread(w->fd, w->buffer.data(), want, static_cast<off_t>(w->at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ARCHIVE_FATAL;
        w->at += n;
        return n;
    }
}

la_int64_t window_skip(struct archive*, void* data, la_int64_t request)
{
    auto* w = static_cast<window*>(data);
    std::int64_t left = w->end - w->at;
    std::int64_t step = request < 0 ? 0 : request < left ? request : left;
    w->at += step;
    return step;
}

la_int64_t window_seek(struct archive*, void* data, la_int64_t offset, int whence)
{
    auto* w = static_cast<window*>(data);
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? w->at - w->begin : w->end - w->begin;
    std::int64_t to = base + offset;
    if (to < 0 || to > w->end - w->begin)
        return ARCHIVE_FATAL;
    w->at = w->begin + to;
    return to;
}

}  // namespace

bool read_at(int fd, std::uint64_t offset, void* into, std::size_t size)
{
    auto* p = static_cast<unsigned char*>(into);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Up to count bytes at offset into into, and how many: fewer at the end
// of the file or on an error.
std::size_t read_into(int fd, std::uint64_t offset, char* into, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::string read_some(int fd, std::uint64_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    bytes.resize(read_into(fd, offset, bytes.data(), count));
    return bytes;
}

// Each thread's buffer for the reads of its uploads, between two uploads.
thread_local std::string spare_buffer;

}  // namespace

upload_bytes::upload_bytes(int fd, std::uint64_t file_size, bool blocks) : fd_(fd), size_(file_size), blocks_(blocks)
{
    held_.swap(spare_buffer);
}

upload_bytes::~upload_bytes()
{
    if (held_.size() > spare_buffer.size())
        held_.swap(spare_buffer);
}

void upload_bytes::fill(std::uint64_t offset, std::size_t count)
{
    if (held_.size() < count)
        held_.resize(count);
    held_at_ = offset;
    held_size_ = read_into(fd_, offset, held_.data(), count);
}

std::string upload_bytes::read(std::uint64_t offset, std::size_t count)
{
    // An upload no larger costs one pread for all its reads.
    constexpr std::size_t whole_size = 8 * 1024;
    // A header walk's read that misses: where it lies closer than
    // close_spacing to the last read, a long block for the headers that
    // follow; else (the first, or members far apart) a short one, so that
    // the kernel never copies a large member's bytes.
    constexpr std::size_t close_spacing = 4 * 1024, close_block = 64 * 1024, far_block = 1024;
    if (offset >= size_)
        return {};
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    const std::uint64_t spacing = offset - last_read_at_;
    const bool close = read_before_ && offset >= last_read_at_ && spacing < close_spacing;
    read_before_ = true;
    last_read_at_ = offset;
    if (!whole_ && held_size_ == 0 && size_ <= whole_size) {
        fill(0, static_cast<std::size_t>(size_));
        whole_ = ends_ = true;
    }
    // A read that begins in the held bytes and goes past them (a member's
    // data after its header) says nothing of the spacing.
    bool begins_held = false;
    if (offset >= held_at_ && offset - held_at_ <= held_size_) {
        const auto in = static_cast<std::size_t>(offset - held_at_);
        if (count <= held_size_ - in || ends_)
            return std::string(held().substr(in, count));
        begins_held = in < held_size_;
    }
    if (whole_ || count > close_block)
        return read_some(fd_, offset, count);
    // A read longer than a header is held as it is: the bytes it covers
    // are served from it (an ARJ's headers after its search for its main
    // header, a ZIP's member that lies in the tail read for its directory).
    std::size_t block = far_block;
    if (!blocks_ || count > far_block)
        block = count;
    else if (close && !begins_held)
        block = close_block;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block, size_ - offset));
    fill(offset, want);
    // A short read is an error, or a file cut short since it was looked
    // at, that a read of its own would meet as well.
    ends_ = held_size_ < want;
    return std::string(held().substr(0, std::min(count, held_size_)));
}

void upload_bytes::hold(std::uint64_t offset, std::size_t count)
{
    if (whole_ || offset >= size_)
        return;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    if (offset >= held_at_ && offset - held_at_ <= held_size_ && count <= held_size_ - (offset - held_at_))
        return;
    fill(offset, count);
    ends_ = held_size_ < count;
}

zip_read upload_bytes::reader()
{
    return [this](std::uint64_t offset, std::size_t count) { return read(offset, count); };
}

bool archive_reader::open(window& w)
{
    if (!a_)
        return false;
    archive_read_set_read_callback(a_, window_read);
    archive_read_set_skip_callback(a_, window_skip);
    archive_read_set_seek_callback(a_, window_seek);
    archive_read_set_callback_data(a_, &w);
    return archive_read_open1(a_) == ARCHIVE_OK;
}

bool names_diz(const char* path) { return path && equal_folded(std::string_view(path), "file_id.diz"); }

std::optional<std::string> member_data(struct archive* a, struct archive_entry* entry, std::size_t limit)
{
    if (archive_entry_is_encrypted(entry))
        return std::nullopt;
    std::string bytes(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        la_ssize_t n = archive_read_data(a, bytes.data() + got, limit - got);
        if (n < 0)
            return std::nullopt;
        if (n == 0) {
            // The member ended: shorter than it says it is, it is damaged.
            if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > got)
                return std::nullopt;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

bool pass_member_data(struct archive* a, std::uint64_t& decoded)
{
    std::unique_ptr<std::array<char, 64 * 1024>> scratch(new std::array<char, 64 * 1024>);
    for (;;) {
        la_ssize_t n = archive_read_data(a, scratch->data(), scratch->size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        decoded += static_cast<std::uint64_t>(n);
        if (decoded > most_work)
            return false;
    }
}

}  // namespace lumbra::host::posix
