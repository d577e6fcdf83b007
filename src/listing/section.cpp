// One listed directory's section: its start, with the banner, its entry
// lines and its end, told to the walk's writers.
#include "listing/section.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "listing/descriptions.h"
#include "listing/diz.h"
#include "listing/entry.h"
#include "listing/decided_folder.h"
#include "listing/section_start.h"
#include "run/names.h"
#include "run/settings.h"

namespace lumbra {
namespace {

void start_section(section_walk& walk, const host::folder& dir, const std::string& shown)
{
    // The listing's opening of the section is told before its banner is
    // opened, as a failure to open it finds the listing.
    std::string heading = open_section(shown, walk.writers);
    host::text_stream banner = open_banner(dir, walk.dos_path);
    walk.writers.section_start({walk.area, heading, banner != nullptr});
    if (banner)
        copy_banner(*banner, walk.dos_path, walk.writers);
}

// The event's path of an entry as the host spells it, its kind, size and times.
void fill_entry_place(entry_event& e, const std::string& area, const host::search_record& entry, std::int64_t size)
{
    // Kept from entry to entry, with its room.
    static std::string path;
    path = area;
    if (!area.empty())
        path += '/';
    path += entry.name;
    e.path = path;
    e.directory = size == -1;
    e.size = size == -1 ? 0 : size;
    e.modified = entry.modified;
    e.date = entry.date;
    e.time = entry.time;
}

// The event of an entry line just made: its name as the line shows it,
// its description and continuation lines as the line has them, and the rest.
void fill_entry_details(entry_event& e, const std::string& area, const host::search_record& entry,
                        const char* folded, std::int64_t size, const entry_description& description)
{
    // Kept from entry to entry, with its room.
    static std::string masked;
    masked.clear();
    e.name = shown_name(folded, masked);
    fill_entry_place(e, area, entry, size);
    if (description.found)
        e.description = description.text;
    e.more = description.more;
}

}  // namespace

void keep_walked_into(const host::entry_rules& rules, const host::search_record& entry, sub_directories& subs)
{
    if ((entry.attrib & host::attr_directory) && rules.walked_into(entry.name)) {
        subs += entry.name;
        subs += '\0';
    }
}

namespace {

// The description of a listed entry (its name lower-cased in folded): the
// table's, or with /diz, for an archive the table does not describe, the
// one the archive carries.
void describe_entry(const host::folder& dir, const decided_folder* made, const host::search_record& entry,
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
    // Read with the folder's value where it could be, else opened now.
    diz_read read = made ? made->diz(entry.place) : diz_read{};
    std::optional<std::string> bytes;
    if (read.read) {
        if (read.bytes)
            bytes.emplace(*read.bytes);
    } else {
        bytes = dir.read_diz(entry, *kind, diz_byte_limit);
    }
    if (!bytes)
        return;
    // Kept until the next entry, which its line's texts point into.
    static std::optional<diz_description> carried;
    describe_from_diz(*bytes, run_settings.long_descriptions != 0, carried, description);
}

}  // namespace

bool list_section(section_walk& walk, const host::folder& dir, const decided_folder* made, const std::string& shown,
                  sub_directories& subs)
{
    const settings& s = run_settings;
    bool new_only = s.new_days != 0;
    bool started = !new_only;
    if (started)
        start_section(walk, dir, shown);
    std::uint64_t files = 0, bytes = 0;
    bool details = walk.interest.entry_details;
    host::search_record entry;
    int first = dir.find_every(entry);
    if (first == host::search_failed)
        fail_reading_folder(walk.dos_path.c_str());
    // Kept from entry to entry, with its room.
    static std::string line;
    for (int rc = first; rc == 0; rc = host::find_next(entry)) {
        std::uint32_t note = 0;
        if (walk.interest.offline) {
            if (made && made->noted(entry.place, note))
                note_folder_noted(note);
            else
                note_folder_entry(entry.name);
        }
        if (entry.name[0] == '.')
            continue;
        keep_walked_into(walk.rules, entry, subs);
        if (!walk.rules.listed(entry.name, entry.attrib & host::attr_directory))
            continue;
        if (!host::entry_details(entry))
            continue;
        std::int64_t size = entry.attrib & host::attr_directory ? -1 : entry.size;
        if (new_only) {
            if (size == -1 || !(entry.modified > s.new_since))
                continue;
            if (!started)
                start_section(walk, dir, shown);
            started = true;
        }
        std::string_view made_line = made ? made->line(entry.place) : std::string_view();
        bool line_made = !made_line.empty();
        // Details made with the line are taken as they were made.
        static std::vector<std::string_view> more;
        entry_event e;
        bool details_made = line_made && details && made->details(entry.place, e.name, e.description, more);
        char folded[sizeof entry.name];
        static entry_description description;
        if (!line_made || (details && !details_made)) {
            std::memcpy(folded, entry.name, sizeof folded);
            fold_letters(folded);
            describe_entry(dir, made, entry, folded, size != -1, description);
        }
        if (line_made) {
            e.line = made_line;
        } else {
            static std::string masked;
            line.clear();
            append_entry_line(line, masked, folded, size, entry.date, entry.time, description);
            e.line = line;
        }
        if (details_made) {
            e.more = more;
            fill_entry_place(e, walk.area, entry, size);
        } else if (details) {
            fill_entry_details(e, walk.area, entry, folded, size, description);
        }
        walk.writers.entry(e);
        if (size != -1) {
            ++files;
            bytes += static_cast<std::uint64_t>(size);
        }
    }
    if (files > 0) {
        walk.totals.files += files;
        walk.totals.bytes += bytes;
        ++walk.totals.directories;
    }
    if (started) {
        static std::vector<std::string_view> gone;
        gone.clear();
        if (walk.interest.offline)
            offline_names(gone);
        walk.writers.section_end({files, bytes, gone});
    }
    return started;
}

}  // namespace lumbra
