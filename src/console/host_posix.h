// What the POSIX files of the host layer share among themselves. Only
// src/console/host_*.cpp include this; the program sees host.h alone.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "console/host.h"

namespace lumbra::host::posix {

// A file's identity and a host time, as the host layer hands them on.
inline file_id id_of(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}
inline wall_time time_of(const struct timespec& t)
{
    return {static_cast<std::int64_t>(t.tv_sec), static_cast<std::int64_t>(t.tv_nsec)};
}

// ---- Paths (host_paths.cpp) ---------------------------------------------------

// A DOS path on the host: backslashes become "/", and a drive prefix stands
// for the folder that LUMBRA_DRIVE_<LETTER> names. None for a drive that
// has no folder.
std::optional<std::string> host_path(std::string_view dos);

// The one case-blind lookup, for a name that gave no file as spelled: the
// first entry of the folder (in search order) whose name is equal to it
// ignoring case. None when no entry matches, and none when the folder has
// an entry of that very spelling (a dangling link, say): the name is then
// that entry. folder ends with "/" or is empty for the current folder;
// folder_fd, when not -1, is the folder open.
std::optional<std::string> other_spelling(const std::string& folder, std::string_view name, int folder_fd = -1);

// Looks a host path up one component at a time, each as spelled when an
// entry has that spelling and through other_spelling otherwise. With
// for_create the last component may be missing: it is then kept as spelled.
std::optional<std::string> resolve(const std::string& path, bool for_create);
// The same for a DOS path; an empty one is the current folder.
std::optional<std::string> resolve_dos(std::string_view dos, bool for_create);

// Opens a host path with open_as (a host path in, a descriptor or -1 out):
// as spelled, and as resolve finds it only when that spelling names
// nothing. *opened, when given, gets the path that was opened.
template <class Open>
int open_found(std::string path, Open&& open_as, std::string* opened = nullptr)
{
    int fd = open_as(path);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        auto found = resolve(path, false);
        if (found && *found != path) {
            path = std::move(*found);
            fd = open_as(path);
        }
    }
    if (fd >= 0 && opened)
        *opened = std::move(path);
    return fd;
}
// The same for a DOS path; -1 on a drive without a folder.
template <class Open>
int open_dos_found(std::string_view dos, Open&& open_as, std::string* opened = nullptr)
{
    auto spelled = host_path(dos);
    if (!spelled)
        return -1;
    return open_found(spelled->empty() ? std::string(".") : std::move(*spelled), open_as, opened);
}

// ---- Files (host_files.cpp) ---------------------------------------------------

// open(2), again when a signal cut it short.
int open_retrying(const char* path, int flags, mode_t mode = 0666);
int openat_retrying(int at, const char* name, int flags, mode_t mode = 0666);
// A text stream over an open descriptor; none for -1 or a folder.
text_stream stream_of(int fd);

// ---- Archives (host_archive_legacy.cpp) -----------------------------------------

// The bytes of the top-level FILE_ID.DIZ of the ZIP open on fd when it is stored with a method of PKZIP 1.x (1-6), at most limit bytes; none otherwise or when damaged.
std::optional<std::string> legacy_zip_diz(int fd, std::size_t limit);

// ---- Console and signals (host_console.cpp, host_signals.cpp) ---------------

// Set while the Ctrl-Break handler runs: console writes then go straight
// out, past what the interrupted code had buffered.
extern volatile sig_atomic_t in_break;
// Opens the console channels, before any handler may need them.
void open_console();

// The files of the run not yet published, which every signal that ends the
// run takes back: a hidden file it removes, or a destination opened for
// appending that it cuts back to the given length. Each returns the file's
// slot, or -1 when it cannot be kept track of (the file must then not be
// used). Make and note a file with a signal_hold in force.
int note_unpublished(const char* path);
int note_appended(int fd, off_t length);
// The file was published, or taken back by its owner: the slot is free.
void forget_unpublished(int slot);
// Removes the hidden file, or cuts the destination back, and frees the slot.
void take_back_unpublished(int slot);

// Holds off the signals that end the run from outside for as long as it
// lives, so a file is never made or renamed without the handlers knowing
// of it. (A fault of the run itself cannot be held off.)
class signal_hold {
public:
    signal_hold();
    ~signal_hold();
    signal_hold(const signal_hold&) = delete;
    signal_hold& operator=(const signal_hold&) = delete;

private:
    sigset_t old_;
};

}  // namespace lumbra::host::posix
