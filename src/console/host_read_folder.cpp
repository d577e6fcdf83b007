// One folder read in one go as a value, on any thread: its identity, its
// control files and its entries with their status. A control file that is
// no regular file is left for the walk, which waits in it as it always did,
// so the threads that read ahead never wait on anything but the disk.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "console/host_posix.h"

namespace lumbra::host {
namespace {

// The most of one control file that is read ahead; a larger one is read by
// the walk as it goes, so memory stays what the walk itself needs.
constexpr std::size_t most_read_ahead = std::size_t{1} << 20;
// With threads to share a folder's looks, a descriptions file may be larger
// by this much for each entry of its folder: the search holds the names
// already, so memory stays in proportion, and a huge folder is not left to
// the walk alone.
constexpr std::size_t descriptions_per_entry = 128;

bool holds_separator(const std::string& name) { return name.find_first_of("\\/") != std::string::npos; }

// Reads one control file of the folder open on dir ahead of the walk. The
// file is found as the walk finds it: spelled so, else the first entry in
// search order equal to it ignoring case. A failure of the host is kept
// for the walk to meet. False when the walk is to read the file itself,
// and everything after it: it is no regular file (a FIFO would make the
// thread wait, and another user's may not be opened at all), it changed
// since the folder was read, it is large, or it failed.
bool read_control(int dir, const search_state& search, const std::string& name,
                  std::vector<posix::ahead_file>& files, std::size_t most = most_read_ahead)
{
    if (holds_separator(name))
        return false;
    posix::ahead_file file;
    file.name = name;
    unsigned char type = DT_UNKNOWN;
    const char* entry = posix::search_entry(search, name, &type);
    if (type == DT_UNKNOWN && entry) {
        struct stat st;
        if (fstatat(dir, entry, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    // A folder is no text file: not there, as an open of it finds.
    if (!entry || type == DT_DIR) {
        file.state = folder::part::not_there;
        files.push_back(std::move(file));
        return true;
    }
    if (type != DT_REG)
        return false;
    int fd = posix::openat_retrying(dir, entry, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        // Gone, or a link now, since the folder was read: the walk looks.
        if (errno == ENOENT || errno == ELOOP)
            return false;
        bool failed = posix::status_of_error(errno) == open_status::failed;
        file.state = failed ? folder::part::failed : folder::part::not_there;
        files.push_back(std::move(file));
        return !failed;
    }
    struct stat st;
    // A file linked more than once is left for the walk, which holds it to
    // the trust rules.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > most ||
        (st.st_nlink > 1 && posix::trust_checks())) {
        ::close(fd);
        return false;
    }
    file.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    bool whole = true;
    for (;;) {
        if (got == file.bytes.size()) {
            if (got > most) {
                whole = false;
                break;
            }
            file.bytes.resize(got * 2 + 1);
        }
        ssize_t n = ::read(fd, file.bytes.data() + got, file.bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            file.read_failed = true;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!whole)
        return false;
    file.bytes.resize(got);
    file.state = folder::part::there;
    file.id = posix::id_of(st);
    bool failed = file.read_failed;
    files.push_back(std::move(file));
    return !failed;
}

}  // namespace

std::unique_ptr<folder> read_folder(const char* dos_path, const read_plan& plan, open_status& status,
                                    const std::vector<folder_id>& above, const posix::folder_place* in)
{
    wall_time started = posix::stamp_clock();
    std::unique_ptr<folder> dir = in ? folder::open_in(*in, dos_path, status) : open_folder(dos_path, status);
    folder_id id;
    if (!dir || !dir->identity(id) || std::find(above.begin(), above.end(), id) != above.end())
        return dir;
    // Changed in the tick it is read in: a change still to come may leave
    // its stamps as they are, so the walk reads it at its turn.
    dir->stamps_young_ = !(dir->changed_ < started);
    if (dir->stamps_young_)
        return dir;
    auto ahead = std::make_unique<posix::folder_ahead>();
    dir->searched_ = true;
    if (!dir->listable_) {
        // Held by its place alone: the walk finds it gives no entries.
    } else if (!posix::read_search(*ahead, dir->handle_, dir->watched_ ? &dir->host_path_ : nullptr, &dir->owner_)) {
        ahead->search_failed = true;
    } else {
        // In the order the walk reads them; a folder without its access
        // file is skipped, and nothing else of it is read.
        const search_state& search = *ahead->search;
        int fd = dir->handle_;
        auto& files = ahead->files;
        std::size_t desc_most = most_read_ahead;
        if (plan.threads > 1)
            desc_most = std::max(desc_most, descriptions_per_entry * posix::entries_found(search));
        // A refused folder costs no more than its access file: its entries
        // are not looked at, nor its other files read.
        bool on = read_control(fd, search, plan.access_name, files) && files.back().state == folder::part::there &&
                  (!plan.lets_in || plan.lets_in(files.back().bytes)) &&
                  read_control(fd, search, plan.desc_name, files, desc_most) &&
                  (plan.banner_name.empty() || plan.banner_after_entries ||
                   read_control(fd, search, plan.banner_name, files));
        if (on) {
            // A huge folder's looks go on while the run makes what it
            // makes of the folder; they are finished when first asked for.
            posix::start_looks(*ahead, plan.rules, plan.threads);
            ahead->entries = true;
            if (!plan.banner_name.empty() && plan.banner_after_entries)
                read_control(fd, search, plan.banner_name, files);
        } else {
            posix::let_search_go(*ahead);
        }
    }
    dir->ahead_ = std::move(ahead);
    // Its identity was just taken: the next ask for it needs no look.
    dir->identity_looked_ = true;
    return dir;
}

}  // namespace lumbra::host
