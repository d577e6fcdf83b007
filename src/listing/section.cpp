// One listed directory's section: its start, with the banner, its entry
// lines and its end, told to the walk's writers.
#include "listing/section.h"

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "listing/decided_folder.h"
#include "listing/section_start.h"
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

// The event's path of an entry: the folder's, then its name as the host spells it.
std::string_view entry_path(const std::string& area, std::string_view name)
{
    // Kept from entry to entry, with its room.
    static std::string path;
    path = area;
    if (!area.empty())
        path += '/';
    path += name;
    return path;
}

}  // namespace

bool list_section(section_walk& walk, const host::folder& dir, const decided_folder& made, const std::string& shown)
{
    bool started = run_settings.new_days == 0;
    if (started)
        start_section(walk, dir, shown);
    if (made.search_failed())
        fail_reading_folder(walk.dos_path.c_str());
    bool details = walk.interest.entry_details;
    // Kept from entry to entry, with its room.
    static std::vector<std::string_view> more;
    for (std::size_t i = 0; i < made.listed(); ++i) {
        // A new-files listing starts the section at its first new file.
        if (!started)
            start_section(walk, dir, shown);
        started = true;
        decided_entry d = made.entry(i, more);
        entry_event e;
        e.line = d.line;
        if (details) {
            e.name = d.shown;
            e.path = entry_path(walk.area, d.name);
            e.directory = d.directory;
            e.size = d.size;
            e.modified = d.modified;
            e.date = d.date;
            e.time = d.time;
            e.description = d.description;
            e.more = more;
        }
        walk.writers.entry(e);
    }
    if (made.files() > 0) {
        walk.totals.files += made.files();
        walk.totals.bytes += made.bytes();
        ++walk.totals.directories;
    }
    if (started) {
        static const std::vector<std::string_view> none;
        walk.writers.section_end({made.files(), made.bytes(), walk.interest.offline ? made.offline() : none});
    }
    return started;
}

}  // namespace lumbra
