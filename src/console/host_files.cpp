// Files: files opened for reading and folders held open for the files in
// them. The text stream over a descriptor is host_fd_file.cpp's; the
// outputs are published by host_publish.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/host_posix.h"

namespace lumbra::host {
namespace posix {

int open_retrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int openat_retrying(int at, const char* name, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::openat(at, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A stream for an open descriptor; none for a folder, which is no text file.
text_stream stream_of(int fd)
{
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<fd_file>(fd);
}

}  // namespace posix

using namespace posix;

namespace {

// A stream for what an open found, and what came of it: a folder is no
// text file, so it is not there.
text_stream stream_found(int fd, open_status& status)
{
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        status = status_of_error(errno);
        ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        status = open_status::not_there;
        ::close(fd);
        return nullptr;
    }
    status = open_status::opened;
    return std::make_unique<fd_file>(fd);
}

}  // namespace

// A folder is held open for reading, so that its search reads the very
// descriptor its files are opened through. One that may be entered but not
// read is held by its place alone where the host can: its files then open
// as a path would allow, and its search finds nothing, as one by path would.
std::unique_ptr<folder> open_folder(const char* dos_path, open_status& status)
{
    found_object found = open_dos_found(dos_path, open_kind::folder);
    status = found.status;
    if (found.fd < 0)
        return nullptr;
    if (!found.path.empty() && found.path.back() == '/' && found.path.size() > 1)
        found.path.pop_back();
    return std::unique_ptr<folder>(new folder(found.fd, found.path, found.watched, found.listable, found.inside));
}

std::unique_ptr<folder> open_folder(const char* dos_path)
{
    open_status status;
    return open_folder(dos_path, status);
}

posix::descriptor::~descriptor() { ::close(fd); }

folder::folder(int handle, std::string host_path, bool watched, bool listable, bool inside)
    : handle_(handle), host_path_(std::move(host_path)), watched_(watched), listable_(listable), inside_(inside)
{
}

folder::~folder()
{
    if (!held_)
        ::close(handle_);
}

posix::folder_place folder::place() const
{
    // Shared from the first place on; until then the folder's own.
    if (!held_)
        held_ = std::make_shared<posix::descriptor>(handle_);
    return {held_, host_path_, inside_};
}

std::unique_ptr<folder> folder::open_in(const posix::folder_place& in, const char* dos_path, open_status& status)
{
    // Its name is the last of its DOS path, which ends with a backslash.
    std::string_view path(dos_path);
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    std::string name(path.substr(path.rfind('\\') + 1));
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return open_folder(dos_path, status);
    // Not following a link: a link, like a name that is gone or a folder
    // that cannot be read, is looked up by its whole path as always. A
    // failure of the host is met here as that lookup would have met it.
    int fd = openat_retrying(in.held->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && status_of_error(errno) == open_status::failed) {
        status = open_status::failed;
        return nullptr;
    }
    if (fd < 0)
        return open_folder(dos_path, status);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        status = status_of_error(errno);
        ::close(fd);
        return nullptr;
    }
    bool inside = false, watched = false;
    watch_of_folder_in(in.inside, st, inside, watched);
    std::string host = in.host_path;
    if (host.empty() || host.back() != '/')
        host += '/';
    host += name;
    std::unique_ptr<folder> dir(new folder(fd, std::move(host), watched, true, inside));
    // The look just taken is its identity.
    dir->id_ = id_of(st);
    dir->modified_ = time_of(st.st_mtim);
    dir->changed_ = time_of(st.st_ctim);
    dir->stamped_ = true;
    dir->identity_looked_ = true;
    status = open_status::opened;
    return dir;
}

bool folder::identity(folder_id& id)
{
    if (identity_looked_) {
        identity_looked_ = false;
        id = id_;
        return true;
    }
    struct stat st;
    if (fstat(handle_, &st) != 0)
        return false;
    id_ = id = id_of(st);
    // An entry added or removed moves both stamps; the change stamp cannot
    // be set back by anyone.
    modified_ = time_of(st.st_mtim);
    changed_ = time_of(st.st_ctim);
    owner_ = st.st_uid;
    stamped_ = true;
    return true;
}

bool folder::as_read()
{
    identity_looked_ = false;
    if (stamps_young_ || changed())
        return false;
    identity_looked_ = true;
    return true;
}

folder::part folder::ahead_part(const char* name) const
{
    if (ahead_)
        for (const auto& f : ahead_->files)
            if (f.name == name)
                return f.state;
    return part::not_read;
}

bool folder::entries_ahead() const { return ahead_ && ahead_->entries; }

bool folder::failed_ahead() const
{
    if (!ahead_)
        return false;
    if (ahead_->search_failed)
        return true;
    for (const posix::ahead_file& f : ahead_->files)
        if (f.state == part::failed || f.read_failed)
            return true;
    return false;
}

std::vector<std::string> folder::ahead_sub_directories() const
{
    if (ahead_)
        ahead_->finish_looks();
    return ahead_ ? ahead_->folders : std::vector<std::string>{};
}

folder_value folder::take_value(std::initializer_list<std::string_view> names)
{
    folder_value value;
    if (!ahead_)
        return value;
    value.failed = failed_ahead();
    for (std::string_view name : names)
        for (posix::ahead_file& f : ahead_->files) {
            if (f.name != name)
                continue;
            folder_value::control_file& file = value.files.emplace_back();
            file.name = f.name;
            file.state = f.state;
            file.id = f.id;
            file.read_failed = f.read_failed;
            // Handed on once, as open_text hands it: the folder keeps it no more.
            if (f.state == part::there) {
                file.bytes = std::move(f.bytes);
                f.state = part::not_read;
            }
            break;
        }
    return value;
}

void folder::for_each_ahead_entry(const std::function<void(const ahead_entry&)>& each) const
{
    if (!ahead_ || !ahead_->entries || !ahead_->search)
        return;
    ahead_->finish_looks();
    posix::each_entry(*ahead_->search, each);
}

const folder_value::control_file* folder_value::file(std::string_view name) const
{
    for (const control_file& f : files)
        if (f.name == name)
            return &f;
    return nullptr;
}

bool folder::changed() const
{
    struct stat st;
    return !stamped_ || fstat(handle_, &st) != 0 || time_of(st.st_mtim) != modified_ ||
           time_of(st.st_ctim) != changed_;
}

text_stream folder::open_text(const char* name, open_status& status) const
{
    // A file read ahead is handed on once; one that was not there is still
    // not there. Anything else is opened now.
    if (ahead_)
        for (auto& f : ahead_->files) {
            if (f.name != name)
                continue;
            if (f.state == part::there) {
                f.state = part::not_read;
                status = open_status::opened;
                return host::open_text_bytes(std::move(f.bytes), f.id, f.read_failed);
            }
            if (f.state == part::not_there || f.state == part::failed) {
                status = f.state == part::failed ? open_status::failed : open_status::not_there;
                return nullptr;
            }
        }
    if (std::strpbrk(name, "\\/")) {
        // A name that holds separators is a path below this folder, as it
        // would be once put after the folder's DOS path.
        std::string path = host_path_ + '/';
        for (const char* p = name; *p; ++p)
            path += *p == '\\' ? '/' : *p;
        found_object found = trust_checks() ? open_trusted(path, open_kind::file, watched_)
                                            : open_found(path, open_kind::file);
        status = found.status;
        return stream_found(found.fd, status);
    }
    int fd = open_entry(handle_, host_path_ + '/', name, watched_, status);
    return stream_found(fd, status);
}

text_stream folder::open_text(const char* name) const
{
    open_status status;
    return open_text(name, status);
}

text_stream open_text(const char* dos_path, open_status& status)
{
    found_object found = open_dos_found(dos_path, open_kind::file);
    status = found.status;
    return stream_found(found.fd, status);
}

text_stream open_text(const char* dos_path, const char* mode)
{
    if (mode[0] == 'r') {
        open_status status;
        return open_text(dos_path, status);
    }
    int flags = O_CLOEXEC | O_WRONLY | O_CREAT | (mode[0] == 'w' ? O_TRUNC : O_APPEND);
    // An existing file of another spelling is the one written.
    auto path = resolve_dos(dos_path, true);
    if (!path)
        return nullptr;
    return stream_of(open_retrying(path->c_str(), flags));
}

open_status folder_readable(const char* dos_path)
{
    found_object found = open_dos_found(dos_path, open_kind::search);
    if (found.fd >= 0)
        ::close(found.fd);
    return found.status;
}

}  // namespace lumbra::host
