// What the POSIX files of the host layer share among themselves. Only
// src/console/host_*.cpp (and the tests of their parts) include this; the
// program sees host.h alone.
//
// The services and their files: paths (host_paths.cpp); trust
// (host_trust.cpp, host_trust_lookup.cpp, their private header
// host_trust_parts.h); the directory search (host_search.cpp); folders read ahead
// of the walk (host_read_folder.cpp, host_reader.cpp, host_read_threads.cpp,
// their private header host_reader.h); text streams, files opened for
// reading and folders held open (host_files.cpp); the publication of the
// listing and the other outputs (host_publish.cpp, host_publish_files.cpp, their
// private header host_publish.h); archives (host_archive.cpp,
// host_archive_library.cpp, host_archive_zip.cpp, host_archive_arc.cpp,
// host_archive_dos.cpp, host_archive_other_kinds.cpp,
// host_archive_legacy.cpp, their private header host_archive.h); scratch files (host_scratch.cpp); the console
// (host_console.cpp); signals (host_signals.cpp); the environment and the
// clock (host_clock.cpp); character sets (host_charset.cpp); deflate
// (host_deflate.cpp); worker threads (host_worker.cpp).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The coarse host clock the change stamps of files and folders are taken
// from: a folder whose change stamp is not older than this clock's reading
// when it was read may change again without its stamp telling.
wall_time stamp_clock();

// The one case-blind lookup, for a name that gave no file as spelled: the
// first entry of the folder (in search order) whose name is equal to it
// ignoring case. None when no entry matches, and none when the folder has
// an entry of that very spelling (a dangling link, say): the name is then
// that entry. folder ends with "/" or is empty for the current folder;
// folder_fd, when not -1, is the folder open. With watched, an entry that
// is planted (see planted_here) is no match. *failed is set when the
// folder's names could not be read.
std::optional<std::string> other_spelling(const std::string& folder, std::string_view name, int folder_fd,
                                          bool watched, bool* failed);

// Looks a host path up one component at a time, each as spelled when an
// entry has that spelling and through other_spelling otherwise. With
// for_create the last component may be missing: it is then kept as spelled.
// *failed, when given, is set when a folder on the way could not be read.
std::optional<std::string> resolve(const std::string& path, bool for_create, bool* failed = nullptr);
// The same for a DOS path; an empty one is the current folder.
std::optional<std::string> resolve_dos(std::string_view dos, bool for_create, bool* failed = nullptr);

// What a path is opened as: a file to read; a folder, held for reading or
// else by its place alone; a folder to search; nothing at all, only looked
// up; or the place of a file to write: the folder it is in (or is to be
// made in), held by its place, and its name there, links followed.
enum class open_kind { file, folder, search, look_up, place };

// What open_found came to: the descriptor (-1 unless opened), the host
// path that was opened, and for a folder whether its entries are watched
// (see planted_here) and whether it is held for reading.
struct found_object {
    int fd = -1;
    open_status status = open_status::not_there;
    std::string path;
    bool watched = false;
    bool listable = false;
    bool inside = false;  // see folder_place
    std::string name;     // for open_kind::place: the file's name in the folder on fd
};

// Opens a host path: as spelled, and as resolve finds it only when that
// spelling names nothing. In a run as root nothing planted is followed or
// opened on the way (open_trusted).
found_object open_found(const std::string& path, open_kind kind);
// The same for a DOS path; not there on a drive without a folder.
found_object open_dos_found(std::string_view dos, open_kind kind);

// What an open that failed with err came to: not there, or failed.
open_status status_of_error(int err);

// A descriptor closed when its last holder lets it go: a folder's, shared
// with the folders read ahead in it, which are opened through it.
struct descriptor {
    explicit descriptor(int held) : fd(held) {}
    ~descriptor();
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int fd;
};

// A folder by which the folders in it are opened: held open, its host path
// (as open_found found it), and whether it lies at or below the areas' root
// (or was reached through a watched link), which a folder in it inherits.
struct folder_place {
    std::shared_ptr<descriptor> held;
    std::string host_path;
    bool inside = false;
};

// ---- Trust (host_trust.cpp, host_trust_lookup.cpp) -----------------------------

// True when the checks of trust_areas are on: a run as root that named its
// areas.
bool trust_checks();
// The folder of an output, as its publication found it: a watched place
// from now on, as the areas are.
void watch_output_folder(const struct stat& folder);
// The one rule: in a watched place (the file areas, the folders of the
// outputs) of a run as root, an object that is neither a folder nor a
// regular file and that another user owns was planted there and is not
// there; so is a regular file with more than one link that the owner of
// its folder (open on folder_fd, -1 when unknown) does not own: a hard
// link to another file. st is the object itself, as lstat sees it.
bool planted_here(const struct stat& st, bool watched, int folder_fd);
// The hard-link half of that rule for a folder whose owner is known.
bool linked_in(const struct stat& st, bool watched, uid_t folder_owner);
// open_found for a run as root: each component stat'ed, links followed
// by hand, so that nothing planted is passed through. With
// watched_from_start every step is watched (a path of a watched folder).
// In host_trust_lookup.cpp.
found_object open_trusted(const std::string& path, open_kind kind, bool watched_from_start = false);
// A folder found in a folder at a place (see folder_place) that is inside
// or not: whether it is inside too, and whether it is watched, as
// open_trusted would tell of it.
void watch_of_folder_in(bool parent_inside, const struct stat& st, bool& inside, bool& watched);
// A file of a held folder by its bare name, for reading, with the rule
// applied when the folder is watched. -1 with *status otherwise.
int open_entry(int folder_fd, const std::string& folder_path, const char* name, bool watched, open_status& status);

// ---- Folder entries (host_search.cpp) ------------------------------------------

// Every entry of the folder open on fd from where its reading stands: take
// gets each name and its kind (a DT_ value). False when the host failed to
// read the folder whole.
bool read_entries(int fd, const std::function<void(const char*, unsigned char)>& take);

// ---- The search (host_search.cpp) -------------------------------------------

struct folder_ahead;

// What a look at one entry of a search read ahead found.
struct looked_entry {
    enum : unsigned char { not_looked, looked, unreadable } state = not_looked;
    std::uint8_t attrib = 0;
    std::uint16_t date = 0, time = 0;
    std::int64_t size = 0;
    wall_time modified;
};

// Reads every name of the folder open on fd (which stays the caller's) in
// search order, as a search of "*.*" over all entries with
// search_detail::on_demand, into ahead.search, what others planted left
// out as the search leaves it out (watched_path: the folder's host path,
// when it is watched); false when reading the folder failed.
bool read_search(folder_ahead& ahead, int fd, const std::string* watched_path, const std::uint64_t* owner = nullptr);
// The name a file of the folder is found by in such a search: the entry
// spelled so, else the first in search order equal to it ignoring case;
// null when none is. *type gets its kind as the folder gives it (DT_*).
const char* search_entry(const search_state& search, std::string_view name, unsigned char* type);
// Looks at the entries of such a search as the walk will: each entry whose
// kind the folder does not give (a link, say), and each that the rules say
// gets a line.
void look_at_entries(search_state& search, const entry_rules& rules);
// Looks at entries still going on, on threads of their own.
struct pending_looks;
// The same for the search read ahead, and the folders of it; but a folder
// of many entries is looked at on up to `threads` threads, in pieces, while
// the caller goes on, until folder_ahead::finish_looks.
void start_looks(folder_ahead& ahead, const entry_rules& rules, int threads);
// The entries such a search found.
std::size_t entries_found(const search_state& search);
// Each entry of such a search whose kind is known, as ahead_entry tells it.
void each_entry(const search_state& search, const std::function<void(const ahead_entry&)>& each);
// The folders of a search looked at so, that the rules walk into.
std::vector<std::string> folders_of(const search_state& search, const entry_rules& rules);
// Lets such a search go: its entries are not handed on.
void let_search_go(folder_ahead& ahead);
// Goes on with such a search in a record, from its first entry.
int resume_search(std::unique_ptr<search_state> search, search_record& record);

// ---- Files (host_files.cpp) ---------------------------------------------------

// open(2), again when a signal cut it short.
int open_retrying(const char* path, int flags, mode_t mode = 0666);
int openat_retrying(int at, const char* name, int flags, mode_t mode = 0666);
// Writes all of the bytes at an offset of the file open on fd (pwrite,
// again when cut short); false on an error.
bool write_all_at(int fd, std::uint64_t at, const char* data, std::size_t size);
// A text stream over an open descriptor; none for -1 or a folder.
text_stream stream_of(int fd);

// A text file over an open descriptor, which it closes when destroyed; the
// published outputs (host_publish.cpp) build on it.
class fd_file : public text_file {
public:
    // With bytes, written and read byte for byte (the other outputs).
    explicit fd_file(int fd, bool bytes = false);
    ~fd_file() override;

    bool identity(file_id& id) const override;

protected:
    long fill(char* buffer, std::size_t size) override;
    bool store(const char* data, std::size_t size) override;
    bool store_at(std::uint64_t at, const char* data, std::size_t size) override;
    void start_write_back() override;
    bool release(bool written) override;

    int fd_;
};

// A file of the host's temporary folder (TMPDIR or /tmp) with no name,
// for reading and writing; -1 when none can be made.
int open_unnamed_scratch();

// Has the host start storing that range of the file on disk (all of it
// from `from` with size 0), not waiting; nothing where it cannot be asked.
void start_storing(int fd, std::uint64_t from, std::uint64_t size);

// ---- Archives (host_archive*.cpp; their own parts in host_archive.h) ----------

// In host_archive_legacy.cpp: the bytes of the top-level FILE_ID.DIZ of the ZIP open on fd when it is stored with a method of PKZIP 1.x (1-6), at most limit bytes; none otherwise or when damaged.
std::optional<std::string> legacy_zip_diz(int fd, std::size_t limit);

// The first bytes (at most limit) of the FILE_ID.DIZ of the upload of that
// name in the folder open on folder_fd (its host path, watched or not), as
// folder::read_diz reads it; plain_file as the folder's search found it.
std::optional<std::string> upload_diz(int folder_fd, const std::string& folder_path, bool watched, const char* name,
                                      bool plain_file, archive_kind kind, std::size_t limit);

// ---- Folders read ahead (host_read_folder.cpp, host_reader.cpp, host_search.cpp)

// A control file read ahead, by the name the walk asks for.
struct ahead_file {
    std::string name;
    folder::part state = folder::part::not_read;
    std::string bytes;
    file_id id;
    bool read_failed = false;  // there, but reading it failed after these bytes
};

// What a folder holds of what was read before the walk got to it.
struct folder_ahead {
    folder_ahead();
    ~folder_ahead();
    std::vector<ahead_file> files;
    std::unique_ptr<search_state> search;  // the entries, once looked at
    std::unique_ptr<search_state> spent_search;  // the same, once searched to its end
    bool entries = false;
    bool search_failed = false;            // the host failed to read the folder's entries
    std::vector<std::string> folders;      // the sub-directories the walk goes into
    // Looks still going on: declared last, so that they end before the
    // search they fill in is freed.
    std::unique_ptr<pending_looks> looking;
    // Waits for the looks still going on, taking pieces of them meanwhile,
    // and tells the folders from them; at once when there are none.
    void finish_looks();
};


// ---- Console and signals (host_console.cpp, host_signals.cpp) ---------------

// Set while the Ctrl-Break handler runs: console writes then go straight
// out, past what the interrupted code had buffered.
extern volatile sig_atomic_t in_break;
// Opens the console channels, before any handler may need them.
void open_console();
// From a handler of a signal that ends the run with a status other than 0:
// what a quiet run keeps, on standard error.
void write_kept_from_handler();

// The files of the run not yet published, which every signal that ends the
// run takes back: a hidden file it removes (by its name in the folder open
// on folder_fd, which must stay open until the slot is freed), or a
// destination opened for appending that it cuts back to the given length.
// Each returns the file's slot, or -1 when it cannot be kept track of (the
// file must then not be used). Make and note a file with a signal_hold in
// force.
int note_unpublished(int folder_fd, const char* name);
int note_appended(int fd, off_t length);
// The file was published, or taken back by its owner: the slot is free.
void forget_unpublished(int slot);
// Removes the hidden file, or cuts the destination back, and frees the slot.
void take_back_unpublished(int slot);

// The signals a thread that reads ahead of the walk holds off: all but the
// faults, so that Ctrl-Break and the ending signals reach the walk's
// thread, whose handlers end the run, while a thread's own fault still
// takes back what is unpublished.
void signals_of_threads(sigset_t& set);
// The calling thread takes SIGXFSZ from now on: a thread that stores a
// listing past the file size limit ends the run by that signal, as the
// walk's own write would have.
void take_file_size_signal();

// A stack of its own for the fault handlers of a thread other than the
// walk's, for as long as it lives: the thread's stack overflow, too, takes
// back what is unpublished.
class thread_fault_stack {
public:
    thread_fault_stack();
    ~thread_fault_stack();
    thread_fault_stack(const thread_fault_stack&) = delete;
    thread_fault_stack& operator=(const thread_fault_stack&) = delete;

private:
    std::unique_ptr<char[]> stack_;
};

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
