// Archives: the FILE_ID.DIZ that a caller's upload carries; here the
// upload's file is opened, its members are read by host_archive_zip.cpp,
// host_archive_dos.cpp and host_archive_other_kinds.cpp. Every archive is a caller's upload and read as hostile
// input: the file is opened through its folder's descriptor and only when
// it is a regular file; nothing is extracted or written; no member path is
// followed; at most the first 1,000 members are looked at; no declared
// size decides how much is read or held; every read is a pread at a place
// inside the file, so a damaged archive cannot send the reader outside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "console/host_archive.h"
#include "console/host_posix.h"

namespace lumbra::host {
namespace {

// ---- The upload's file -------------------------------------------------

// The file of that name in the folder open on folder_fd, opened for
// reading only when it is a regular file, as the walk saw it: one the
// folder holds as a regular file is opened without following a link (so
// a link put in its place is not followed); a link the walk followed is
// followed, and then only to the regular file that was stat'ed. -1
// otherwise; else its descriptor, and its size.
int open_upload(int folder_fd, const std::string& folder_path, bool watched, const char* name, bool plain_file,
                std::uint64_t& size)
{
    // Never a terminal, and never a wait for a FIFO put in its place.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    struct stat seen;
    bool link = false;
    if (!plain_file) {
        // The folder did not say what it is: stat it first.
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
        (!plain_file && posix::id_of(opened) != posix::id_of(seen)) ||
        (!link && posix::planted_here(opened, watched, folder_fd))) {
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

}  // namespace

std::optional<std::string> posix::upload_diz(int folder_fd, const std::string& folder_path, bool watched,
                                             const char* name, bool plain_file, archive_kind kind,
                                             std::size_t limit)
{
    std::uint64_t size = 0;
    upload_file file(open_upload(folder_fd, folder_path, watched, name, plain_file, size));
    if (file.fd() < 0)
        return std::nullopt;
    if (kind == archive_kind::zip)
        return posix::zip_diz(file.fd(), size, limit);
    if (kind == archive_kind::arc)
        return posix::arc_diz(file.fd(), size, limit);
    if (kind == archive_kind::lha || kind == archive_kind::arj)
        return posix::dos_diz(file.fd(), size, kind, limit);
    return posix::other_diz(file.fd(), size, kind, limit);
}

std::optional<std::string> folder::read_diz(const search_record& entry, archive_kind kind, std::size_t limit) const
{
    return posix::upload_diz(handle_, host_path_, watched_, entry.name, entry.plain_file, kind, limit);
}

}  // namespace lumbra::host
