// What the decisions make of one folder's value: whether it is listed, its
// descriptions, which entries get lines and those lines, the sub-directories
// the walk goes into, the section's counts and the names described but gone,
// and the failure the walk meets at its turn. Touches nothing shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/host.h"
#include "listing/access.h"
#include "listing/descriptions.h"
#include "listing/walk_events.h"

namespace lumbra {

// One entry of a folder's value, in search order.
struct folder_entry {
    std::size_t place = 0;
    const char* name = nullptr;  // as the folder spells it
    bool plain_file = false;     // a regular file of the folder itself, no link
    bool found_folder = false;   // a folder, as the search found its kind
    bool is_folder = false;      // a folder, as the look at it found (else as found)
    bool looked = false;         // its size and times were read: it can be listed
    std::int64_t size = 0;
    std::uint16_t date = 0, time = 0;
    host::wall_time modified;
};

// Adds a folder's entry to names (each ended by a zero) when it is a
// sub-directory the walk goes into.
void keep_walked_into(const host::entry_rules& rules, const char* name, bool is_folder, std::string& names);

// Where a folder's value is taken from as it is decided. A part that cannot
// be had on the thread deciding (a FIFO, a file too large to read ahead) is
// "left": the deciding stops there, to go on at the walk's turn.
class folder_reading {
public:
    virtual ~folder_reading() = default;
    enum class got { there, not_there, failed, left };
    // A control file by its name, its text while it is there.
    virtual host::text_stream control_file(const char* name, got& how) = 0;
    // True where a part may be left (a reading thread): what cannot be made
    // for want of memory is then left too, to be made at the walk's turn.
    virtual bool leaves() const { return false; }
    // The verdict on the access file, where it was judged already as it
    // was read: it is not judged again. Null otherwise.
    virtual const access_verdict* judged_access() { return nullptr; }
    // Tells each entry in search order, the listed ones looked at; failed
    // when the folder could not be searched whole (nothing was told).
    virtual got each_entry(const std::function<void(const folder_entry&)>& each) = 0;
    // The first bytes of the FILE_ID.DIZ of an archive the folder holds;
    // none when the archive gives none.
    virtual std::optional<std::string> diz(const folder_entry& entry, host::archive_kind kind) = 0;
};

// One listed entry as decided: its line and what the other outputs take of it.
struct decided_entry {
    std::string_view name;   // as the folder spells it
    std::string_view line;   // the listing's bytes, continuation lines included
    std::string_view shown;  // the name as the line shows it (with details)
    std::optional<std::string_view> description;
    bool directory = false;
    std::int64_t size = 0;
    std::uint16_t date = 0, time = 0;
    host::wall_time modified;
};

class decided_folder final {
public:
    // What the decisions make, beyond the lines: with interest.entry_details
    // each entry's details, with interest.offline the names gone.
    explicit decided_folder(walk_interest interest = {}) : interest_(interest) {}

    // Decides the folder from where it was left, up to the end or to a part
    // the reading leaves; by the run's settings and the rules of its entries.
    void decide(folder_reading& in, const host::entry_rules& rules);
    // True when nothing is left to decide.
    bool complete() const { return step_ == step::done; }

    // Whether the folder is listed: its access file judged, not there, or
    // failed to open; the rest is decided only for a folder listed.
    enum class access_state { judged, not_there, failed };
    access_state access() const { return access_; }
    const access_verdict& verdict() const { return verdict_; }
    // Its descriptions file: read into the table, not there, failed to open
    // or read, or no memory left for its table.
    enum class descriptions_state { there, not_there, failed, no_memory };
    descriptions_state descriptions() const { return descriptions_; }
    // The folder could not be searched whole.
    bool search_failed() const { return search_failed_; }

    // The listed entries in search order; more is filled with the i-th
    // one's continuation lines (with details).
    std::size_t listed() const { return line_ends_.size(); }
    decided_entry entry(std::size_t i, std::vector<std::string_view>& more) const;
    // The sub-directories the walk goes into, in search order, each ended by a zero.
    const std::string& sub_directories() const { return subs_; }
    // The section's files and their bytes.
    std::uint64_t files() const { return files_; }
    std::uint64_t bytes() const { return bytes_; }
    // The names the descriptions file describes that no entry has, in the
    // file's order (with interest.offline).
    const std::vector<std::string_view>& offline() const { return offline_; }

private:
    enum class step { access, descriptions, entries, done };
    // The details of a listed entry, kept only when they are listened for:
    // its texts one after another in details_text_, the folder's spelling
    // of its name first.
    struct kept_details {
        std::uint32_t at = 0, name_size = 0, shown_size = 0, text_size = 0;
        std::uint32_t more_at = 0, more_count = 0;
        bool described = false, directory = false;
        std::int64_t size = 0;
        std::uint16_t date = 0, time = 0;
        host::wall_time modified;
    };
    void take_entry(folder_reading& in, const host::entry_rules& rules, const folder_entry& e);
    void keep_details(const folder_entry& e, const entry_description& description);

    walk_interest interest_;
    step step_ = step::access;
    access_state access_ = access_state::not_there;
    access_verdict verdict_;
    descriptions_state descriptions_ = descriptions_state::not_there;
    bool search_failed_ = false;
    desc_table_ptr table_;
    // The lines one after another in blocks of a fixed room, so that a
    // folder of many files neither copies them as they grow nor holds
    // twice their room; where each line ends, in which block.
    struct line_end {
        std::uint32_t block = 0, end = 0;
    };
    std::vector<std::string> line_blocks_;
    std::vector<line_end> line_ends_;
    std::vector<kept_details> details_;
    std::string details_text_;
    std::vector<std::uint32_t> more_;  // sizes of the continuation lines
    std::string subs_;
    std::uint64_t files_ = 0, bytes_ = 0;
    std::vector<std::uint32_t> found_;  // the table's entries that a name finds
    std::vector<std::string_view> offline_;
};

}  // namespace lumbra
