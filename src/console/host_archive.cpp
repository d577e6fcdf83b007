// Archives: the FILE_ID.DIZ that a caller's upload carries, read through
// libarchive. Every archive is a caller's upload and read as hostile
// input: the file is opened through its folder's descriptor and only when
// it is a regular file; nothing is extracted or written; no member path is
// followed; at most the first 1,000 members are looked at; no declared
// size decides how much is read or held; every read is a pread at a place
// inside the file, so a damaged archive cannot send the reader outside it.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "console/host_posix.h"
#include "run/names.h"

namespace lumbra::host {
namespace {

constexpr std::string_view diz_name = "file_id.diz";
constexpr std::size_t most_members = 1000;

// ---- The upload's file -------------------------------------------------

// The file of that name in the folder open on folder_fd, opened for
// reading only when it is a regular file, as the walk saw it: one the
// folder holds as a regular file is opened without following a link (so
// a link put in its place is not followed); a link the walk followed is
// followed, and then only to the regular file that was looked at. -1
// otherwise; else its descriptor, and its size.
int open_upload(int folder_fd, const std::string& folder_path, bool watched, const char* name, bool plain_file,
                std::uint64_t& size)
{
    // Never a terminal, and never a wait for a FIFO put in its place.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    struct stat seen;
    bool link = false;
    if (!plain_file) {
        // The folder did not say what it is: looked at first.
        if (fstatat(folder_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        link = S_ISLNK(seen.st_mode);
        if (link && fstatat(folder_fd, name, &seen, 0) != 0)
            return -1;
        if (!S_ISREG(seen.st_mode))
            return -1;
    }
    int fd;
    if (link && watched && posix::trust_checks()) {
        // In a run as root a link is followed only as the trust rules
        // follow it, step by step.
        fd = posix::open_trusted(folder_path + "/" + name, posix::open_kind::file, true).fd;
    } else {
        if (!link)
            flags |= O_NOFOLLOW;
        fd = posix::openat_retrying(folder_fd, name, flags);
    }
    if (fd < 0)
        return -1;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size < 0 ||
        (!plain_file && posix::id_of(opened) != posix::id_of(seen))) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(opened.st_size);
    return fd;
}

class upload_file {
public:
    explicit upload_file(int fd) : fd_(fd) {}
    ~upload_file()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    upload_file(const upload_file&) = delete;
    upload_file& operator=(const upload_file&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads exactly size bytes at offset; false on a short read or an error.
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

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const unsigned char* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

// ---- libarchive over a window of the file --------------------------------

// What libarchive reads: the bytes of [begin, end) of the file, by pread,
// so a seek or skip can never leave that window.
struct window {
    int fd;
    std::int64_t begin, end, at;
    // Bytes of the file already read, from tail_at on: served from there.
    const unsigned char* tail = nullptr;
    std::int64_t tail_at = 0, tail_size = 0;
    std::array<unsigned char, 16 * 1024> buffer;
};

la_ssize_t window_read(struct archive*, void* data, const void** block)
{
    auto* w = static_cast<window*>(data);
    std::int64_t left = w->end - w->at;
    if (w->tail && w->at >= w->tail_at && w->at < w->tail_at + w->tail_size) {
        std::int64_t n = std::min(left, w->tail_at + w->tail_size - w->at);
        *block = w->tail + (w->at - w->tail_at);
        w->at += n;
        return n;
    }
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

class archive_reader {
public:
    archive_reader() : a_(archive_read_new()) {}
    ~archive_reader()
    {
        if (a_)
            archive_read_free(a_);
    }
    archive_reader(const archive_reader&) = delete;
    archive_reader& operator=(const archive_reader&) = delete;
    struct archive* get() const { return a_; }

    bool open(window& w)
    {
        if (!a_)
            return false;
        archive_read_set_read_callback(a_, window_read);
        archive_read_set_skip_callback(a_, window_skip);
        archive_read_set_seek_callback(a_, window_seek);
        archive_read_set_callback_data(a_, &w);
        return archive_read_open1(a_) == ARCHIVE_OK;
    }

private:
    struct archive* a_;
};

bool names_diz(const char* path) { return path && equal_folded(std::string_view(path), diz_name); }

// The data of the current member, at most limit bytes; none when a read
// fails or libarchive finds it damaged (a wrong size or CRC at its end),
// and none when it ends before the size it declares or before limit.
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

// ---- ZIP -----------------------------------------------------------------
//
// A ZIP's members are those its central directory names; the directory is
// walked here, one record at a time and no further than the 1,000th, and
// only the member found is handed to libarchive, from its local header.

constexpr std::uint32_t eocd_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_eocd_signature = 0x06064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::size_t eocd_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_eocd_size = 56;
constexpr std::size_t central_size = 46;
constexpr std::size_t local_size = 30;
constexpr std::size_t most_comment = 0xFFFF;
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint16_t encrypted_flag = 0x0001;
constexpr std::uint32_t unset32 = 0xFFFFFFFF;
constexpr std::uint16_t unset16 = 0xFFFF;
constexpr std::uint16_t first_legacy_method = 1, last_legacy_method = 6;

struct central_directory {
    std::uint64_t offset = 0, size = 0, entries = 0;
    std::uint64_t end = 0;  // where the records that follow it begin
    // The last bytes of the file, read to find the end record: a small
    // archive's directory, and often the member, is among them.
    std::vector<unsigned char> tail;
    std::uint64_t tail_at = 0;
};

// The central directory the end record names, when it lies inside the file
// in front of that record.
std::optional<central_directory> find_central_directory(int fd, std::uint64_t file_size)
{
    if (file_size < eocd_size)
        return std::nullopt;
    std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, eocd_size + most_comment));
    std::vector<unsigned char> bytes(tail);
    std::uint64_t tail_at = file_size - tail;
    if (!read_at(fd, tail_at, bytes.data(), tail))
        return std::nullopt;
    // The last end record whose comment ends within the file.
    std::size_t at = tail - eocd_size + 1;
    for (;;) {
        if (at == 0)
            return std::nullopt;
        --at;
        const unsigned char* p = bytes.data() + at;
        if (u32(p) == eocd_signature && at + eocd_size + u16(p + 20) <= tail)
            break;
    }
    const unsigned char* e = bytes.data() + at;
    central_directory cd;
    std::uint64_t eocd_at = tail_at + at;
    // Archives of several disks are not uploads.
    if (u16(e + 4) != 0 || u16(e + 6) != 0)
        return std::nullopt;
    cd.entries = u16(e + 10);
    cd.size = u32(e + 12);
    cd.offset = u32(e + 16);
    cd.end = eocd_at;
    if (cd.entries == unset16 || cd.size == unset32 || cd.offset == unset32) {
        unsigned char locator[zip64_locator_size], record[zip64_eocd_size];
        if (eocd_at < zip64_locator_size || !read_at(fd, eocd_at - zip64_locator_size, locator, sizeof locator) ||
            u32(locator) != zip64_locator_signature)
            return std::nullopt;
        std::uint64_t record_at = u64(locator + 8);
        if (record_at > eocd_at - zip64_locator_size || eocd_at - zip64_locator_size - record_at < zip64_eocd_size ||
            !read_at(fd, record_at, record, sizeof record) || u32(record) != zip64_eocd_signature)
            return std::nullopt;
        cd.entries = u64(record + 32);
        cd.size = u64(record + 40);
        cd.offset = u64(record + 48);
        cd.end = record_at;
    }
    if (cd.offset > cd.end || cd.size > cd.end - cd.offset)
        return std::nullopt;
    cd.tail = std::move(bytes);
    cd.tail_at = tail_at;
    return cd;
}

// The central directory's record of the member, as far as the reader needs it.
struct zip_member {
    std::uint16_t flags = 0, method = 0;
    std::uint64_t compressed = 0, size = 0, local_at = 0;
};

// Reads a central directory front to back: from the file's tail when the
// directory lies in it, else through a buffer of pieces read in turn.
class central_reader {
public:
    central_reader(int fd, const central_directory& cd) : fd_(fd), at_(cd.offset), end_(cd.offset + cd.size)
    {
        if (cd.offset >= cd.tail_at) {
            borrowed_ = cd.tail.data();
            borrowed_size_ = cd.tail.size();
            buffer_at_ = cd.tail_at;
        }
    }

    // The next size bytes of the directory; null when it has fewer left.
    const unsigned char* take(std::size_t size)
    {
        if (size > end_ - at_)
            return nullptr;
        if (at_ < buffer_at_ || at_ + size > buffer_at_ + borrowed_size_) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - at_, piece));
            want = std::max(want, size);
            buffer_.resize(want);
            if (!read_at(fd_, at_, buffer_.data(), want))
                return nullptr;
            borrowed_ = buffer_.data();
            borrowed_size_ = want;
            buffer_at_ = at_;
        }
        const unsigned char* p = borrowed_ + (at_ - buffer_at_);
        at_ += size;
        return p;
    }

private:
    static constexpr std::size_t piece = 64 * 1024;
    int fd_;
    std::uint64_t at_, end_;
    std::vector<unsigned char> buffer_;
    const unsigned char* borrowed_ = nullptr;  // the bytes at buffer_at_: the tail's or buffer_'s
    std::size_t borrowed_size_ = 0;
    std::uint64_t buffer_at_ = 0;
};

// The record of the top-level FILE_ID.DIZ among the first 1,000; none when
// there is none or the directory is damaged.
std::optional<zip_member> find_zip_diz(int fd, const central_directory& cd)
{
    central_reader reader(fd, cd);
    std::uint64_t entries = std::min<std::uint64_t>(cd.entries, most_members);
    for (std::uint64_t i = 0; i < entries; ++i) {
        const unsigned char* r = reader.take(central_size);
        if (!r || u32(r) != central_signature)
            return std::nullopt;
        zip_member m;
        m.flags = u16(r + 8);
        m.method = u16(r + 10);
        m.compressed = u32(r + 20);
        m.size = u32(r + 24);
        std::size_t name_len = u16(r + 28), extra_len = u16(r + 30), comment_len = u16(r + 32);
        m.local_at = u32(r + 42);
        const unsigned char* name = reader.take(name_len);
        if (!name)
            return std::nullopt;
        bool is_diz = equal_folded(std::string_view(reinterpret_cast<const char*>(name), name_len), diz_name);
        const unsigned char* extra = reader.take(extra_len);
        if (!extra)
            return std::nullopt;
        if (is_diz) {
            // Sizes and place too large for their fields stand in the Zip64
            // extra field, in this order, each only when its field is full.
            std::uint64_t* wide[] = {&m.size, &m.compressed, &m.local_at};
            for (std::size_t x = 0; x + 4 <= extra_len;) {
                std::uint16_t id = u16(extra + x), len = u16(extra + x + 2);
                if (x + 4 + len > extra_len)
                    return std::nullopt;
                if (id == zip64_extra_id) {
                    std::size_t f = x + 4;
                    for (std::uint64_t* field : wide) {
                        if (*field != unset32)
                            continue;
                        if (f + 8 > x + 4 + len)
                            return std::nullopt;
                        *field = u64(extra + f);
                        f += 8;
                    }
                }
                x += 4 + len;
            }
            // The member's data must stand in front of the directory.
            if (m.local_at > cd.offset || cd.offset - m.local_at < local_size ||
                m.compressed > cd.offset - m.local_at - local_size)
                return std::nullopt;
            return m;
        }
        if (!reader.take(comment_len))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> zip_diz(int fd, std::uint64_t file_size, std::size_t limit)
{
    std::optional<central_directory> cd = find_central_directory(fd, file_size);
    if (!cd)
        return std::nullopt;
    std::optional<zip_member> m = find_zip_diz(fd, *cd);
    if (!m || (m->flags & encrypted_flag))
        return std::nullopt;
    std::unique_ptr<window> w(new window);
    w->fd = fd;
    w->begin = w->at = static_cast<std::int64_t>(m->local_at);
    w->end = static_cast<std::int64_t>(cd->offset);
    w->tail = cd->tail.data();
    w->tail_at = static_cast<std::int64_t>(cd->tail_at);
    w->tail_size = static_cast<std::int64_t>(cd->tail.size());
    std::optional<std::string> data;
    {
        archive_reader reader;
        struct archive_entry* entry = nullptr;
        if (reader.get() && archive_read_support_format_zip_streamable(reader.get()) == ARCHIVE_OK &&
            reader.open(*w) && archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK &&
            names_diz(archive_entry_pathname(entry)))
            data = member_data(reader.get(), entry, limit);
    }
    if (!data && m->method >= first_legacy_method && m->method <= last_legacy_method)
        return posix::legacy_zip_diz(fd, limit);
    return data;
}

// ---- LHA, RAR, 7z ----------------------------------------------------------

constexpr std::size_t seven_zip_start_size = 32;
constexpr unsigned char seven_zip_signature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// The most header a 7z upload may have: tens of thousands of members' worth.
constexpr std::uint64_t most_seven_zip_header = 1 << 20;

// A 7z's header lies inside the file and is of an upload's size.
bool seven_zip_header_fits(int fd, std::uint64_t file_size)
{
    unsigned char start[seven_zip_start_size];
    if (file_size < sizeof start || !read_at(fd, 0, start, sizeof start) ||
        std::memcmp(start, seven_zip_signature, sizeof seven_zip_signature) != 0)
        return false;
    std::uint64_t offset = u64(start + 12), size = u64(start + 20);
    std::uint64_t room = file_size - sizeof start;
    return offset <= room && size <= room - offset && size <= most_seven_zip_header;
}

std::optional<std::string> other_diz(int fd, std::uint64_t file_size, archive_kind kind, std::size_t limit)
{
    if (kind == archive_kind::seven_zip && !seven_zip_header_fits(fd, file_size))
        return std::nullopt;
    archive_reader reader;
    struct archive* a = reader.get();
    if (!a)
        return std::nullopt;
    int rc = ARCHIVE_OK;
    switch (kind) {
    case archive_kind::lha:
        rc = archive_read_support_format_lha(a);
        break;
    case archive_kind::rar:
        rc = archive_read_support_format_rar(a);
        if (rc == ARCHIVE_OK)
            rc = archive_read_support_format_rar5(a);
        break;
    case archive_kind::seven_zip:
        rc = archive_read_support_format_7zip(a);
        break;
    case archive_kind::zip:
        return std::nullopt;
    }
    std::unique_ptr<window> w(new window);
    w->fd = fd;
    w->begin = w->at = 0;
    w->end = static_cast<std::int64_t>(file_size);
    if (rc != ARCHIVE_OK || !reader.open(*w))
        return std::nullopt;
    for (std::size_t i = 0; i < most_members; ++i) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(a, &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return std::nullopt;
        if (archive_entry_filetype(entry) == AE_IFREG && names_diz(archive_entry_pathname(entry)))
            return member_data(a, entry, limit);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> folder::read_diz(const search_record& entry, archive_kind kind, std::size_t limit) const
{
    std::uint64_t size = 0;
    upload_file file(open_upload(handle_, host_path_, watched_, entry.name, entry.plain_file, size));
    if (file.fd() < 0)
        return std::nullopt;
    if (kind == archive_kind::zip)
        return zip_diz(file.fd(), size, limit);
    return other_diz(file.fd(), size, kind, limit);
}

}  // namespace lumbra::host
