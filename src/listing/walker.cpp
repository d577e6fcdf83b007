#include "listing/walker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "listing/access.h"
#include "listing/descriptions.h"
#include "listing/diz.h"
#include "listing/entry.h"
#include "listing/folder_source.h"
#include "listing/made_ahead.h"
#include "listing/section_start.h"
#include "listing/walk_events.h"
#include "run/numbers.h"
#include "run/settings.h"
#include "run/names.h"

namespace lumbra {
namespace {

constexpr int all_entries = 255;
constexpr const char* search_pattern = "*.*";

// The path of the directory being walked; each level appends its name and
// takes it off again, so deep trees need no path buffers per level.
std::string walk_path;
// The folders on the current walk path, for telling a loop of links.
std::vector<host::folder_id> walk_folders;
// What the walk's sections have listed so far.
walk_totals totals;
// The length of the root's path at the start of walk_path.
std::size_t root_length = 0;
// Where the walk takes its folders from, and the rules of its entries.
folder_source* reader = nullptr;
host::entry_rules rules;
// The writers told of the walk, and what they listen for.
walk_writer* writers = nullptr;
walk_interest interest;

// The folder being walked relative to the root, "/" between its names as
// the host spells them, "" for the root: how the other outputs name it.
std::string area_path()
{
    std::string path = walk_path.substr(std::min(root_length, walk_path.size()));
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}
// Drive-less, lower case, "/" for backslashes, without the trailing separator.
std::string shown_path_of(const std::string& path)
{
    std::string shown = shown_dos_path(path);
    if (!shown.empty())
        shown.pop_back();
    return shown;
}

}  // namespace

std::size_t longest_appended_name()
{
    return std::max({run_settings.access_file.size(), run_settings.desc_file.size(),
                     std::strlen(banner_name), std::strlen(search_pattern)});
}

namespace {

void start_section(const host::folder& dir, const std::string& shown)
{
    // The listing's opening of the section is told before its banner is
    // opened, as a failure to open it finds the listing.
    std::string heading = open_section(shown, *writers);
    host::text_stream banner = open_banner(dir, walk_path);
    std::string path = area_path();
    writers->section_start({path, heading, banner != nullptr});
    if (banner)
        copy_banner(*banner, walk_path, *writers);
}

// The event of an entry line just made: its name as the line shows it,
// its path as the host spells it, its description and continuation lines
// as the line has them.
void fill_entry_details(entry_event& e, const std::string& area, const host::search_record& entry,
                        const char* folded, std::int64_t size, const entry_description& description)
{
    // Kept from entry to entry, with their room.
    static std::string path, masked;
    path = area;
    if (!area.empty())
        path += '/';
    path += entry.name;
    masked.clear();
    e.name = shown_name(folded, masked);
    e.path = path;
    e.directory = size == -1;
    e.size = size == -1 ? 0 : size;
    e.modified = entry.modified;
    e.date = entry.date;
    e.time = entry.time;
    if (description.found)
        e.description = description.text;
    e.more = description.more;
}

// The names of the sub-directories to walk into, kept from the directory's
// one search, each ended by a zero: a level keeps only these while deeper
// levels search their own folders.
using sub_directories = std::string;

bool walked_into(const host::search_record& entry)
{
    return (entry.attrib & host::attr_directory) && rules.walked_into(entry.name);
}

void keep_walked_into(const host::search_record& entry, sub_directories& subs)
{
    if (walked_into(entry)) {
        subs += entry.name;
        subs += '\0';
    }
}

// The description of a listed entry (its name lower-cased in folded): the
// table's, or with /diz, for an archive the table does not describe, the
// one the archive carries.
void describe_entry(const host::folder& dir, const made_ahead* made, const host::search_record& entry,
                    const char* folded, bool is_file, entry_description& description)
{
    std::uint32_t note = 0;
    if (made && made->noted(entry.place, note))
        describe_noted(note, description);
    else
        find_description(folded, description);
    std::optional<host::archive_kind> kind = archive_to_describe(folded, is_file, description);
    if (!kind)
        return;
    // Read ahead with the folder where it could be, else opened now.
    diz_ahead ahead = made ? made->diz(entry.place) : diz_ahead{};
    std::optional<std::string> bytes;
    if (ahead.read) {
        if (ahead.bytes)
            bytes.emplace(*ahead.bytes);
    } else {
        bytes = dir.read_diz(entry, *kind, diz_byte_limit);
    }
    if (!bytes)
        return;
    // Kept until the next entry, which its line's texts point into.
    static std::optional<diz_description> carried;
    describe_from_diz(*bytes, run_settings.long_descriptions != 0, carried, description);
}

// The section of a listed directory: its start and one line per entry. A
// new-files listing lists files only, and starts the section at its first
// new file; false when it had none, so the directory got no section. The
// same search gives the sub-directories to walk into. With lines_ahead, the
// lines made ahead of the walk from the same table are written as made.
bool list_section(const host::folder& dir, const made_ahead* made, const std::string& shown, sub_directories& subs,
                  bool lines_ahead)
{
    const settings& s = run_settings;
    bool new_only = s.new_days != 0;
    bool started = !new_only;
    if (started)
        start_section(dir, shown);
    std::uint64_t files = 0, bytes = 0;
    bool details = interest.entry_details;
    std::string area = area_path();
    host::search_record entry;
    int first = dir.find_first(search_pattern, all_entries, entry, host::search_detail::on_demand);
    if (first == host::search_failed)
        fail_reading_folder(walk_path.c_str());
    // Kept from entry to entry, with its room.
    static std::string line;
    for (int rc = first; rc == 0; rc = host::find_next(entry)) {
        std::uint32_t note = 0;
        if (interest.offline) {
            if (made && made->noted(entry.place, note))
                note_folder_noted(note);
            else
                note_folder_entry(entry.name);
        }
        if (entry.name[0] == '.')
            continue;
        keep_walked_into(entry, subs);
        if (!rules.listed(entry.name, entry.attrib & host::attr_directory))
            continue;
        if (!host::entry_details(entry))
            continue;
        std::int64_t size = entry.attrib & host::attr_directory ? -1 : entry.size;
        if (new_only) {
            if (size == -1 || !(entry.modified > s.new_since))
                continue;
            if (!started)
                start_section(dir, shown);
            started = true;
        }
        std::string_view line_ahead = lines_ahead && made ? made->line(entry.place) : std::string_view();
        bool line_made = !line_ahead.empty();
        char folded[sizeof entry.name];
        static entry_description description;
        if (!line_made || details) {
            std::memcpy(folded, entry.name, sizeof folded);
            fold_letters(folded);
            describe_entry(dir, made, entry, folded, size != -1, description);
        }
        entry_event e;
        if (line_made) {
            e.line = line_ahead;
        } else {
            static std::string masked;
            line.clear();
            append_entry_line(line, masked, folded, size, entry.date, entry.time, description);
            e.line = line;
        }
        if (details)
            fill_entry_details(e, area, entry, folded, size, description);
        writers->entry(e);
        if (size != -1) {
            ++files;
            bytes += static_cast<std::uint64_t>(size);
        }
    }
    if (files > 0) {
        totals.files += files;
        totals.bytes += bytes;
        ++totals.directories;
    }
    if (started) {
        static std::vector<std::string_view> gone;
        gone.clear();
        if (interest.offline)
            offline_names(gone);
        writers->section_end({files, bytes, gone});
    }
    return started;
}

// The sub-directories a folder holds now, for one that changed after its
// section was read: the walk goes by what is there when it goes on.
sub_directories sub_directories_now(const host::folder& dir)
{
    sub_directories subs;
    host::search_record entry;
    int first = dir.find_first(search_pattern, all_entries, entry, host::search_detail::kind_only);
    if (first == host::search_failed)
        fail_reading_folder(walk_path.c_str());
    for (int rc = first; rc == 0; rc = host::find_next(entry))
        keep_walked_into(entry, subs);
    return subs;
}

// A sub-directory's name on the walk path for as long as it is walked.
class walk_path_step {
public:
    explicit walk_path_step(const char* name) : own_length_(walk_path.size())
    {
        walk_path += name;
        walk_path += '\\';
    }
    ~walk_path_step() { walk_path.resize(own_length_); }
    walk_path_step(const walk_path_step&) = delete;
    walk_path_step& operator=(const walk_path_step&) = delete;

private:
    std::size_t own_length_;
};

// A folder's identity on the walk path for as long as it is walked, so a
// link back to it is told as a loop.
class walk_path_folder {
public:
    explicit walk_path_folder(const host::folder_id& id) { walk_folders.push_back(id); }
    ~walk_path_folder() { walk_folders.pop_back(); }
    walk_path_folder(const walk_path_folder&) = delete;
    walk_path_folder& operator=(const walk_path_folder&) = delete;
};

int scan_current();

void descend(const sub_directories& subs)
{
    for (std::size_t at = 0; at < subs.size(); at = subs.find('\0', at) + 1) {
        walk_path_step step(subs.c_str() + at);
        scan_current();
    }
}

bool on_walk_path(const host::folder_id& id)
{
    return std::find(walk_folders.begin(), walk_folders.end(), id) != walk_folders.end();
}

int scan_current()
{
    settings& s = run_settings;
    std::string masked;
    std::string shown(shown_name(shown_path_of(walk_path), masked));
    show_core();
    bold_on();
    host::status_print("%s  ", shown.c_str());
    bold_off();

    // Both the walker's own path and the host's must leave room for the
    // longest name put after them.
    std::size_t longest_path = std::max(walk_path.size(), host::host_path_length(walk_path.c_str()));
    if (longest_path + longest_appended_name() >= host::path_limit()) {
        host::status_write("skipping [path too long]");
        new_line();
        return 0;
    }
    host::open_status status;
    std::unique_ptr<host::folder> dir = reader->take(walk_path.c_str(), status);
    // A folder the walk does not go into is handed back all the same.
    struct hand_back {
        std::unique_ptr<host::folder>& dir;
        ~hand_back() { reader->let_go(std::move(dir)); }
    } back{dir};
    if (status == host::open_status::failed)
        fail_reading_folder(walk_path.c_str());
    std::optional<walk_path_folder> held;
    host::folder_id id;
    if (dir && dir->identity(id)) {
        if (on_walk_path(id)) {
            host::status_write("skipping [loop]");
            new_line();
            return 0;
        }
        held.emplace(id);
    }

    if (dir) {
        access_stream = dir->open_text(s.access_file.c_str(), status);
        if (status == host::open_status::failed)
            fail_reading((walk_path + s.access_file.c_str()).c_str());
    }
    if (!access_stream) {
        host::status_print("skipping ['%s' not found]", s.access_file.c_str());
        new_line();
        return 0;
    }
    int allowed = check_access();
    access_stream.reset();
    if (!allowed)
        return 0;

    // Read ahead, the table may have been made already from its bytes, and
    // the entries' lines from it.
    const auto* made = dynamic_cast<const made_ahead*>(dir->attached());
    host::prepared_text* table = made ? made->table() : nullptr;
    desc_stream = dir->open_text(s.desc_file.c_str(), status);
    if (status == host::open_status::failed)
        fail_reading((walk_path + s.desc_file.c_str()).c_str());
    // Lines made ahead were made from the table made ahead, or without one.
    bool lines_ahead = true;
    if (desc_stream && table) {
        use_descriptions(*table);
        desc_stream.reset();
    } else if (desc_stream) {
        lines_ahead = false;
        load_descriptions();
        if (desc_stream->read_failed())
            fail_reading((walk_path + s.desc_file.c_str()).c_str());
        desc_stream.reset();
    } else {
        host::status_print("'%s' not found, ", s.desc_file.c_str());
    }

    sub_directories subs;
    bool listed = list_section(*dir, made, shown, subs, lines_ahead);
    host::status_write(listed ? "done" : "no new files");
    new_line();
    free_descriptions();

    if (dir->changed())
        subs = sub_directories_now(*dir);
    // The folder is let go before the walk goes deeper, so a deep walk
    // holds nothing open per level.
    reader->descending(walk_path.c_str(), subs, walk_folders, std::move(dir));
    descend(subs);
    writers->folder_done(area_path());
    return 1;
}

}  // namespace

int scan_directory(const char* path, walk_writer& to, folder_source& folders)
{
    walk_path.assign(path);
    root_length = walk_path.size();
    walk_folders.clear();
    totals = {};
    rules = entry_rules_of_run();
    reader = &folders;
    writers = &to;
    interest = to.interest();
    struct let_go {
        ~let_go()
        {
            reader = nullptr;
            writers = nullptr;
        }
    } done;
    int listed = scan_current();
    to.walk_end({totals});
    return listed;
}

}  // namespace lumbra
