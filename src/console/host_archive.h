// The archive service's parts that its files share (host_archive*.cpp):
// reads by pread at places inside the upload, and libarchive fed from a
// window of the file. Private to the archive service.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/host.h"
#include "formats/upload_limits.h"
#include "formats/zip_format.h"

namespace lumbra::host::posix {

// Reads exactly size bytes at offset; false on a short read or an error.
bool read_at(int fd, std::uint64_t offset, void* into, std::size_t size);

// An upload's reads, by pread alone and never past file_size: a small one
// is read whole by its first read; in a larger one, with blocks (the header
// walks of ARC, LHA, ARJ), a small read fills a block sized by the spacing.
class upload_bytes {
public:
    upload_bytes(int fd, std::uint64_t file_size, bool blocks);
    ~upload_bytes();
    upload_bytes(const upload_bytes&) = delete;
    upload_bytes& operator=(const upload_bytes&) = delete;

    // Up to count bytes at offset: fewer at the end of the file or on an error.
    std::string read(std::uint64_t offset, std::size_t count);
    // Reads up to count bytes at offset at once, to serve the later reads
    // that fall within them; nothing when they are held already.
    void hold(std::uint64_t offset, std::size_t count);
    // The readers' callback; it reads through this object, which outlives it.
    zip_read reader();
    // The file's bytes from 0 on when it was read whole; empty otherwise.
    std::string_view whole() const { return whole_ ? held() : std::string_view(); }

private:
    std::string_view held() const { return {held_.data(), held_size_}; }
    // Reads up to count bytes at offset into held_.
    void fill(std::uint64_t offset, std::size_t count);

    int fd_;
    std::uint64_t size_;
    bool blocks_;
    std::uint64_t held_at_ = 0;
    // The thread's buffer, kept from upload to upload so that a read is
    // neither an allocation nor a clearing; held_size_ of it are the file's.
    std::string held_;
    std::size_t held_size_ = 0;
    bool whole_ = false;  // held_ is the file from 0 on, or all of it that could be read
    bool ends_ = false;   // held_ was read short: the file goes no further
    // Where the last read began: how far apart the members lie.
    std::uint64_t last_read_at_ = 0;
    bool read_before_ = false;
};

// What libarchive reads: the bytes of [begin, end) of the file, by pread,
// so a seek or skip can never leave that window.
struct window {
    int fd;
    std::int64_t begin, end, at;
    // Bytes of the file already read, from tail_at on: served from there.
    const unsigned char* tail = nullptr;
    std::int64_t tail_at = 0, tail_size = 0;
    // Bytes served in place of the file's own, from head_at on: a local
    // header made to hold the sizes its data descriptor gives, or a
    // header written before a packed 7z header.
    const unsigned char* head = nullptr;
    std::int64_t head_at = 0, head_size = 0;
    std::array<unsigned char, 16 * 1024> buffer;
};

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

    // Opens the archive on the window's bytes; false when libarchive
    // cannot.
    bool open(window& w);

private:
    struct archive* a_;
};

// The member's path names a FILE_ID.DIZ at the top level, in any case.
bool names_diz(const char* path);

// The data of the current member, at most limit bytes; none when a read
// fails or libarchive finds it damaged (a wrong size or CRC at its end),
// and none when it ends before the size it declares or before limit.
std::optional<std::string> member_data(struct archive* a, struct archive_entry* entry, std::size_t limit);

// Reads and drops the data of the current member, adding what it decodes
// to decoded; false when a read fails or decoded passes most_work.
bool pass_member_data(struct archive* a, std::uint64_t& decoded);

// The FILE_ID.DIZ of the upload open on fd, of file_size bytes, at most
// limit bytes: of a ZIP (host_archive_zip.cpp), an ARC
// (host_archive_arc.cpp), of LHA and ARJ (host_archive_dos.cpp) and of the
// other kinds (host_archive_other_kinds.cpp).
std::optional<std::string> zip_diz(int fd, std::uint64_t file_size, std::size_t limit);
std::optional<std::string> arc_diz(int fd, std::uint64_t file_size, std::size_t limit);
std::optional<std::string> dos_diz(int fd, std::uint64_t file_size, archive_kind kind, std::size_t limit);
std::optional<std::string> other_diz(int fd, std::uint64_t file_size, archive_kind kind, std::size_t limit);

}  // namespace lumbra::host::posix
