// The directory search, folders held open, and the archives of uploads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/host_text.h"
#include "console/host_types.h"

namespace lumbra::host {

constexpr std::uint8_t attr_directory = 0x10;


// What a search must find out about each entry: everything; only whether
// it is a folder (which usually needs no look at the entry itself, and the
// search then holds nothing open); or the name and kind at once and the
// rest only when entry_details asks, so entries the caller passes over by
// name cost nothing.
enum class search_detail { full, kind_only, on_demand };

struct search_state;

// The kinds of archive that uploads come in, as their names tell them.
enum class archive_kind { zip, lha, rar, seven_zip, arc, arj };

// One search's record: the current entry, and the position of the search.
// Searches nest, each in its own record.
struct search_record {
    search_record();
    ~search_record();
    search_record(const search_record&) = delete;
    search_record& operator=(const search_record&) = delete;

    std::uint8_t attrib = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::int64_t size = 0;
    wall_time modified;  // to the nanosecond, where the date and time words keep two seconds
    char name[256] = {};
    // The folder holds the entry as a regular file itself (no link to one).
    bool plain_file = false;
    // Its place in the folder's search order, as a folder read ahead gives
    // it to ahead_entry.
    std::size_t place = 0;
    std::unique_ptr<search_state> state;
};

// Starts a search of the folder in the pattern (a DOS path whose last
// component is a pattern such as "*.*"). 0 with the first entry in the
// record, non-zero when there is none (search_failed when the folder could
// not be read whole).
int find_first(const char* dos_pattern, int attrib_mask, search_record& record,
               search_detail detail = search_detail::full);
// What find_first gives when the folder could not be read whole: no entry
// is taken from a folder that is only partly known.
constexpr int search_failed = -1;
// 0 with the next entry, non-zero when none is left (the search then ends).
int find_next(search_record& record);
// For a search with search_detail::on_demand: fills in the size, the date
// and time words and the modification time of the current entry, and its
// attribute from a look at the entry itself (links followed). False when
// its target cannot be read: the entry is then passed over.
bool entry_details(search_record& record);

struct read_plan;
struct ahead_entry;
struct folder_value;
namespace posix {
struct folder_ahead;
struct descriptor;
struct folder_place;
}

// A folder looked up once and held open, so the files in it are opened, and
// it is searched, through one descriptor and without its whole path being
// looked up again each time.
class folder {
public:
    ~folder();
    folder(const folder&) = delete;
    folder& operator=(const folder&) = delete;

    // Also notes the folder's change stamps, for changed().
    bool identity(folder_id& id);
    // True when entries may have been added or removed since identity()
    // was taken, or when that cannot be told.
    bool changed() const;
    // A file of this folder by its bare name (found ignoring case when the
    // spelling is missing), for reading.
    text_stream open_text(const char* name) const;
    text_stream open_text(const char* name, open_status& status) const;
    // As the free find_first, over this folder. Unless the detail is
    // kind_only the search looks at its entries through the folder, which
    // must then outlive it.
    int find_first(const char* pattern, int attrib_mask, search_record& record,
                   search_detail detail = search_detail::full) const;
    // Every entry, details on demand, as find_first("*.*", 255, on_demand)
    // gives them: those read with the folder where they were (and their
    // failure), else a search now.
    int find_every(search_record& record) const;
    // The first bytes (at most limit) of the member named "file_id.diz"
    // (in any case) at the top level of the archive that this folder's
    // search found as entry. The archive is a caller's upload, read as
    // hostile input: only a regular file is opened, nothing is extracted
    // or written, no member path is followed, at most the first 1,000
    // members are looked at, and no declared size is trusted. None when
    // the file is no such archive, cannot be read, is damaged or
    // encrypted, or has no such member.
    std::optional<std::string> read_diz(const search_record& entry, archive_kind kind, std::size_t limit) const;

    // Where this folder's entries were found: in a place where, in a run
    // as root, others may have put them (see trust_areas).
    bool watched() const { return watched_; }

    // What was read of the folder before the walk got to it. A control
    // file read ahead is "there" (its bytes kept, up to a read error if one
    // came), "not there", or "failed" (the host failed to open it); one
    // never looked at is "not read". A failure is kept, not raised: the walk
    // meets it when it asks for that file, as it would have met it reading
    // the file itself.
    enum class part { not_read, there, not_there, failed };
    part ahead_part(const char* name) const;
    // What was read ahead, as a plain value: the named control files,
    // handed on once as open_text hands them (the folder keeps them no more).
    folder_value take_value(std::initializer_list<std::string_view> names);
    // Each entry read ahead whose kind is known, looked at where the plan's
    // rules list it, in search order; none when the entries were not read.
    void for_each_ahead_entry(const std::function<void(const ahead_entry&)>& each) const;
    // True when the entries, and the status of each listed entry, were read ahead.
    bool entries_ahead() const;
    // True when reading it ahead met a failure of the host (its entries, a
    // control file), which the walk must meet at its turn.
    bool failed_ahead() const;
    // The sub-directories the walk goes into, in search order, from the
    // entries read ahead; none when they were not read.
    std::vector<std::string> ahead_sub_directories() const;
    // True when nothing of the folder was added, removed or renamed since it
    // was read; the folder's identity is then taken from this look. False
    // too when the folder had changed so shortly before it was read that
    // its stamps cannot tell.
    bool as_read();
    // Where the folder is, so that the folders in it can be opened through
    // it even once it is let go (read_folder). Not to be asked for on two
    // threads at once.
    posix::folder_place place() const;

private:
    friend std::unique_ptr<folder> open_folder(const char* dos_path, open_status& status);
    friend std::unique_ptr<folder> read_folder(const char* dos_path, const read_plan& plan, open_status& status,
                                               const std::vector<folder_id>& above,
                                               const posix::folder_place* in);
    folder(int handle, std::string host_path, bool watched, bool listable, bool inside = false);
    // The folder at dos_path, a folder in the one at the place, opened
    // through it by its name.
    static std::unique_ptr<folder> open_in(const posix::folder_place& in, const char* dos_path,
                                           open_status& status);
    // Once a place was asked for, closes handle_ with its last holder.
    mutable std::shared_ptr<posix::descriptor> held_;
    int handle_;
    std::string host_path_;
    bool watched_;
    bool listable_;  // held for reading, not by its place alone
    bool inside_;    // at or below the areas' root, or reached through a watched link
    mutable bool searched_ = false;
    bool stamped_ = false;
    bool identity_looked_ = false;  // as_read() has just looked: identity() need not
    bool stamps_young_ = false;     // read ahead in the tick of its last change
    folder_id id_;
    wall_time modified_, changed_;
    std::uint64_t owner_ = 0;  // as identity() found it
    std::unique_ptr<posix::folder_ahead> ahead_;
};

// Null when the path names no folder that can be reached.
std::unique_ptr<folder> open_folder(const char* dos_path);
std::unique_ptr<folder> open_folder(const char* dos_path, open_status& status);
// Whether the path names a folder that can be opened and read.
open_status folder_readable(const char* dos_path);

}  // namespace lumbra::host
