// Folders read ahead of the walk, on threads of their own.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/host_search.h"
#include "console/host_types.h"

namespace lumbra::host {

// Which entries of a folder the walk lists and goes into, as data: the
// same rules on the walk's thread and on the threads that read ahead.
struct entry_rules {
    bool hidden_files = false;  // names starting with '@' are listed
    bool hidden_dirs = false;   // and folders of such names walked into
    bool list_dirs = true;      // sub-directories get lines
    bool new_only = false;      // a new-files listing: files alone get lines
    // Control files left out of the sections (compared folded), "" for none.
    std::array<std::string, 2> skipped;

    // True when a file of this name (in any case) is left out as a control file.
    bool skipped_control_file(const char* name) const;
    // Whether an entry gets a line (so its size and times are read).
    bool listed(const char* name, bool is_folder) const;
    // Whether the walk goes into a sub-directory of that name.
    bool walked_into(const char* name) const
    {
        return name[0] != '.' && (name[0] != '@' || hidden_dirs);
    }
};

// With several threads, folders are read before the walk gets to them: the
// walk takes each folder's value in turn and decides and writes alone. What
// the walk reads of a folder, so that it can be read for it beforehand:
struct read_plan {
    std::string access_name;
    std::string desc_name;
    std::string banner_name;            // empty: banners are not copied
    bool banner_after_entries = false;  // the banner is read once the entries are (new files only)
    entry_rules rules;
    // The longest name the walk puts after a folder's path: a folder whose
    // path leaves no room for it is never entered.
    std::size_t longest_appended = 0;
    // Judges the access file's bytes read ahead as the walk will: false for
    // a folder it refuses, of which nothing more is read. None: all go on.
    std::function<bool(std::string_view access_bytes)> lets_in;
    // The threads that may share the looks at the entries of one huge folder.
    int threads = 1;
};

// One entry of a folder read ahead, looked at as the walk will see it.
struct ahead_entry {
    std::size_t place = 0;  // in search order, as search_record::place gives it
    const char* name = nullptr;
    bool plain_file = false;
    bool is_folder = false;
    bool looked = false;  // the rest was read: its target could be
    std::int64_t size = 0;
    std::uint16_t date = 0, time = 0;
    wall_time modified;
};

// What a folder read in one go gave of its control files, as a plain value:
// filled by the host, copied or moved freely. Its entries stay in the
// folder's search, handed on one by one, so that they are not held twice.
struct folder_value {
    using part = folder::part;
    // A control file: there (its bytes, up to a read error if one came),
    // not there, failed to open, or not read (left for the walk's turn).
    struct control_file {
        std::string name;
        part state = part::not_read;
        std::string bytes;
        file_id id;
        bool read_failed = false;
    };
    std::vector<control_file> files;
    // Reading it met a failure of the host, which the walk meets at its turn.
    bool failed = false;

    // The named control file, or null when it was not read.
    const control_file* file(std::string_view name) const;
};

// A folder read, and beside it what the run made of it: the host holds and
// frees the second with the first, and never looks into it.
struct folder_read {
    folder_read() = default;
    folder_read(std::nullptr_t) {}
    folder_read(std::unique_ptr<folder> opened, std::shared_ptr<void> run_made = nullptr)
        : dir(std::move(opened)), made(std::move(run_made))
    {
    }
    explicit operator bool() const { return dir != nullptr; }

    std::unique_ptr<folder> dir;
    std::shared_ptr<void> made;
};

// Reads a folder as the plan says, in one go and on any thread: its
// identity and change stamps, its access file, descriptions file and
// banner (regular files only, each there, not there or failed), and its
// entries in search order with the status of each listed one. A control
// file that is no regular file (a FIFO, a device, a link) or is large is
// left for the walk to read at its turn, and so is everything the walk
// reads after it or after a failure, so the walk waits where it would have
// waited. A folder whose identity is one of those above (a loop), or that
// changed in the tick it is read in, is read no further. Null when the
// folder cannot be opened, with status as open_folder gives it. With in,
// the place of the folder it is in, it is opened through that folder by its
// name (the last of dos_path), and by its whole path only when that finds
// no folder there: a lookup of one name in place of one per component.
std::unique_ptr<folder> read_folder(const char* dos_path, const read_plan& plan, open_status& status,
                                    const std::vector<folder_id>& above = {},
                                    const posix::folder_place* in = nullptr);

// The place of a folder, so that the folders in it can be opened through
// it (read_folder's in) once it is let go; it holds a descriptor while held.
std::shared_ptr<const posix::folder_place> place_of(const folder& dir);
// How many such places a walk without reading threads may hold at once,
// so that it never runs short of descriptors for them: none when few.
std::size_t places_to_hold();

// What a reading thread does for each folder it reads ahead, given by the
// run: read_folder's work and whatever the run makes of the value, with
// read_folder's arguments; its result with what was made beside it. Must
// not end the run or write.
using folder_job = std::function<folder_read(const char* dos_path, open_status& status,
                                             const std::vector<folder_id>& above,
                                             const posix::folder_place* in)>;

// Up to `threads` threads running the job on the folders the walk reaches
// next, in walk order, a few folders per thread ahead of it. One thread
// starts none: the walk then reads each folder at its turn. Threads that
// cannot be started are done without.
class read_ahead {
public:
    read_ahead(const char* root, read_plan plan, int threads, folder_job job);
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    // The threads that were started.
    int threads() const;
    // True when folders are read ahead of the walk.
    bool reads_ahead() const { return threads() > 0; }
    // The folder at the path (a DOS path ending with a backslash) as read
    // ahead, waiting while it is being read, or opened now when it was not
    // read ahead or has changed since; null when it cannot be reached, with
    // status as open_folder gives it. Folders read ahead that come before
    // it in walk order are let go: the walk went past them.
    folder_read take(const char* dos_path, open_status& status);
    // The sub-directories (names each ended by a zero) the walk goes into
    // below the folder at the path, in order; above: the identities of the
    // folders on the walk path, that folder's included. done: the folder
    // itself, which the walk is done with, closed and freed by a reading
    // thread where there are any, so the walk's thread spends nothing on it.
    void descending(const char* dos_path, std::string_view names, const std::vector<folder_id>& above,
                    folder_read done = nullptr);
    // A folder the walk is done with that it does not go into: closed and
    // freed as descending() does.
    void let_go(folder_read done);

private:
    struct shared;
    std::unique_ptr<shared> shared_;
};

// The processors this run may use.
int processors();
// The threads that read ahead for a run that asks for `asked` (0: as many
// as it has processors, at most 8), fewer where more would take processor
// time from the walk itself.
int readers_for(int asked);

}  // namespace lumbra::host
