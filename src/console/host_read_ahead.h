// Folders read ahead of the walk, on threads of their own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/host_search.h"
#include "console/host_types.h"

namespace lumbra::host {

// With several threads, folders are read before the walk gets to them: the
// walk takes each folder's value in turn and decides and writes alone. What
// the walk reads of a folder, so that it can be read for it beforehand:
struct read_plan {
    std::string access_name;
    std::string desc_name;
    std::string banner_name;            // empty: banners are not copied
    bool banner_after_entries = false;  // the banner is read once the entries are (new files only)
    // Whether an entry gets a line (so its size and times are read).
    bool (*listed)(const char* name, bool is_folder) = nullptr;
    // Whether the walk goes into a sub-directory of that name.
    bool (*walked_into)(const char* name) = nullptr;
    // The longest name the walk puts after a folder's path: a folder whose
    // path leaves no room for it is never entered.
    std::size_t longest_appended = 0;
    // Makes, on a reading thread, what the walk needs of the descriptions
    // file from a stream of its bytes; null when it cannot (no memory), and
    // the walk then reads the file itself. Must not end the run or write.
    std::unique_ptr<prepared_text> (*prepare_descriptions)(text_file& bytes) = nullptr;
    // For each entry that gets a line in a folder whose descriptions were
    // prepared: a note the walk finds in the entry's search record, made
    // on a reading thread from what was prepared. False: none for it.
    bool (*note)(prepared_text& made, const char* name, std::uint32_t& note) = nullptr;
    // For each entry that gets a line, in a folder whose descriptions were
    // prepared (made) or that has no descriptions file (made null): its
    // line, appended to out, made on a reading thread from the note of it
    // (0: none), its kind, size, date and time words. False: none for it.
    // It gets the FILE_ID.DIZ read ahead for the entry, when one was (diz).
    bool (*line)(prepared_text* made, std::uint32_t note, const char* name, bool is_folder, std::int64_t size,
                 std::uint16_t date, std::uint16_t time, const diz_ahead& diz, std::string& out) = nullptr;
    // For the same entries, from the same note: the kind of archive whose
    // FILE_ID.DIZ the walk would read for the entry (modified: its time),
    // read by the reading thread in its place; none for the rest.
    std::optional<archive_kind> (*archive)(prepared_text* made, std::uint32_t note, const char* name,
                                           bool is_folder, wall_time modified) = nullptr;
    // The most of a FILE_ID.DIZ that is read.
    std::size_t diz_limit = 0;
};

// Reads a folder as the plan says, in one go and on any thread: its
// identity and change stamps, its access file, descriptions file and
// banner (regular files only, each there, not there or failed), and its
// entries in search order with the status of each listed one and, where
// the plan's archive names a kind, the FILE_ID.DIZ of each. A control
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

// Up to `threads` threads reading the folders the walk reaches next, in walk
// order, a few folders per thread ahead of it. One thread starts none: the
// walk then reads each folder at its turn. Threads that cannot be started
// are done without.
class read_ahead {
public:
    read_ahead(const char* root, read_plan plan, int threads);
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
    std::unique_ptr<folder> take(const char* dos_path, open_status& status);
    // The sub-directories (names each ended by a zero) the walk goes into
    // below the folder at the path, in order; above: the identities of the
    // folders on the walk path, that folder's included. done: the folder
    // itself, which the walk is done with, closed and freed by a reading
    // thread where there are any, so the walk's thread spends nothing on it.
    void descending(const char* dos_path, std::string_view names, const std::vector<folder_id>& above,
                    std::unique_ptr<folder> done = nullptr);
    // A folder the walk is done with that it does not go into: closed and
    // freed as descending() does.
    void let_go(std::unique_ptr<folder> done);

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
