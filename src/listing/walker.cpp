#include "listing/walker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "listing/access.h"
#include "listing/decided_folder.h"
#include "listing/descriptions.h"
#include "listing/folder_source.h"
#include "listing/section.h"
#include "listing/section_start.h"
#include "listing/walk_events.h"
#include "run/settings.h"
#include "run/names.h"

namespace lumbra {
namespace {

constexpr const char* search_pattern = "*.*";

// One walk of the areas from a root: its folders from a source, its events
// to the writers.
class folder_walk {
public:
    folder_walk(const char* root, walk_writer& to, folder_source& folders)
        : walk_path(root), root_length(walk_path.size()), reader(folders), writers(to), interest(to.interest())
    {
    }

    // Lists the folder at walk_path and walks on below it: 1 when listed.
    int scan_current();
    const walk_totals& listed() const { return totals; }

private:
    std::string area_path() const;
    void descend(const sub_directories& subs);
    bool on_walk_path(const host::folder_id& id) const;
    bool judged_access(const decided_folder* made) const;
    void met_descriptions(const decided_folder& made) const;

    // The path of the directory being walked; each level appends its name
    // and takes it off again, so deep trees need no path buffers per level.
    std::string walk_path;
    // The length of the root's path at the start of walk_path.
    std::size_t root_length;
    // The folders on the current walk path, for telling a loop of links.
    std::vector<host::folder_id> walk_folders;
    // What the walk's sections have listed so far.
    walk_totals totals;
    // Where the walk takes its folders from.
    folder_source& reader;
    // The writers told of the walk, and what they listen for.
    walk_writer& writers;
    walk_interest interest;
};

// The folder being walked relative to the root, "/" between its names as
// the host spells them, "" for the root: how the other outputs name it.
std::string folder_walk::area_path() const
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

// A sub-directory's name on the walk path for as long as it is walked.
class walk_path_step {
public:
    walk_path_step(std::string& path, const char* name) : path_(path), own_length_(path.size())
    {
        path_ += name;
        path_ += '\\';
    }
    ~walk_path_step() { path_.resize(own_length_); }
    walk_path_step(const walk_path_step&) = delete;
    walk_path_step& operator=(const walk_path_step&) = delete;

private:
    std::string& path_;
    std::size_t own_length_;
};

// A folder's identity on the walk path for as long as it is walked, so a
// link back to it is told as a loop.
class walk_path_folder {
public:
    walk_path_folder(std::vector<host::folder_id>& folders, const host::folder_id& id) : folders_(folders)
    {
        folders_.push_back(id);
    }
    ~walk_path_folder() { folders_.pop_back(); }
    walk_path_folder(const walk_path_folder&) = delete;
    walk_path_folder& operator=(const walk_path_folder&) = delete;

private:
    std::vector<host::folder_id>& folders_;
};

void folder_walk::descend(const sub_directories& subs)
{
    for (std::size_t at = 0; at < subs.size(); at = subs.find('\0', at) + 1) {
        walk_path_step step(walk_path, subs.c_str() + at);
        scan_current();
    }
}

bool folder_walk::on_walk_path(const host::folder_id& id) const
{
    return std::find(walk_folders.begin(), walk_folders.end(), id) != walk_folders.end();
}

// Whether the folder is listed, by its access file as decided (none for a
// folder not there): its verdict on the console line, or the failure to
// read it met now.
bool folder_walk::judged_access(const decided_folder* made) const
{
    const settings& s = run_settings;
    using state = decided_folder::access_state;
    if (made && made->access() == state::judged)
        return say_access(made->verdict()) != 0;
    if (made && made->access() == state::failed)
        fail_reading((walk_path + s.access_file.c_str()).c_str());
    host::status_print("skipping ['%s' not found]", s.access_file.c_str());
    new_line();
    return false;
}

// What was decided of the folder's descriptions file: said on the console
// line when it is not there, its failure met now.
void folder_walk::met_descriptions(const decided_folder& made) const
{
    const settings& s = run_settings;
    using state = decided_folder::descriptions_state;
    switch (made.descriptions()) {
    case state::there:
        return;
    case state::not_there:
        host::status_print("'%s' not found, ", s.desc_file.c_str());
        return;
    case state::failed:
        fail_reading((walk_path + s.desc_file.c_str()).c_str());
    case state::no_memory:
        out_of_memory();
    }
}

int folder_walk::scan_current()
{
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
    std::unique_ptr<host::folder> dir = reader.take(walk_path.c_str(), status);
    // A folder the walk does not go into is handed back all the same.
    struct hand_back {
        folder_source& reader;
        std::unique_ptr<host::folder>& dir;
        ~hand_back() { reader.let_go(std::move(dir)); }
    } back{reader, dir};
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
        held.emplace(walk_folders, id);
    }

    const decided_folder* made = dir ? &reader.decided(*dir) : nullptr;
    if (!judged_access(made) || !made)
        return 0;
    met_descriptions(*made);

    // Made once: the folder's name for its section and for its end.
    const std::string area = area_path();
    section_walk section{writers, interest, walk_path, area, totals};
    bool listed = list_section(section, *dir, *made, shown);
    host::status_write(listed ? "done" : "no new files");
    new_line();

    sub_directories subs;
    if (!reader.sub_directories(*dir, subs))
        fail_reading_folder(walk_path.c_str());
    // The folder is let go before the walk goes deeper, so a deep walk
    // holds nothing open per level.
    reader.descending(walk_path.c_str(), subs, walk_folders, std::move(dir));
    descend(subs);
    writers.folder_done(area);
    return 1;
}

}  // namespace

int scan_directory(const char* path, walk_writer& to, folder_source& folders)
{
    folder_walk walk(path, to, folders);
    int listed = walk.scan_current();
    to.walk_end({walk.listed()});
    return listed;
}

}  // namespace lumbra
