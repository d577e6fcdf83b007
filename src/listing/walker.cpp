#include "listing/walker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "listing/access.h"
#include "listing/descriptions.h"
#include "listing/entry.h"
#include "run/numbers.h"
#include "run/settings.h"
#include "run/names.h"

namespace lumbra {
namespace {

constexpr int line_size = 255;
constexpr int all_entries = 255;
constexpr const char* search_pattern = "*.*";
constexpr const char* banner_name = "@banner";

// The path of the directory being walked; each level appends its name and
// takes it off again, so deep trees need no path buffers per level.
std::string walk_path;
// The folders on the current walk path, for telling a loop of links.
std::vector<host::folder_id> walk_folders;
// What the walk's sections have listed so far.
walk_totals totals;
// Drive-less, lower case, "/" for backslashes, without the trailing separator.
std::string shown_path_of(const std::string& path)
{
    std::size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    std::string shown;
    shown.reserve(path.size());
    for (std::size_t i = start; i < path.size(); ++i) {
        char c = path[i];
        shown += c == '\\' ? '/' : fold_letter(c);
    }
    if (!shown.empty())
        shown.pop_back();
    return shown;
}

// The longest name the walker appends to a directory's path.
std::size_t longest_appended_name()
{
    return std::max({run_settings.access_file.size(), run_settings.desc_file.size(),
                     std::strlen(banner_name), std::strlen(search_pattern)});
}

// Copies the named mail-server file into the listing, with its console text.
void add_mail_file(const fixed_text<80>& file, const char* added, const char* missing)
{
    host::text_stream stream = unless_listing(host::open_text(file.c_str(), "r"));
    if (!stream) {
        host::status_write(missing);
        return;
    }
    host::status_write(added);
    copy_into_listing(*stream, file.c_str());
    stream->close();
}

void write_section_start(const host::folder& dir, const std::string& shown)
{
    settings& s = run_settings;
    host::text_file& listing = *s.listing;
    listing.write("\n\n");
    if (s.mail_stage == 0) {
        if (!s.directory_of_text.empty())
            listing.print("%s%s:\n\n", s.directory_of_text.c_str(), shown.c_str());
    } else {
        if (s.mail_stage < 4)
            ++s.mail_stage;
        if (s.mail_stage == 2 && !s.mail_header_file.empty())
            add_mail_file(s.mail_header_file, "adding root-dir file, ", "[root-dir file not found], ");
        else if (s.mail_stage == 3 && !s.mail_subdir_file.empty())
            add_mail_file(s.mail_subdir_file, "adding sub-dir file, ", "[sub-dir file not found], ");
        if (s.mail_stage >= 3 && !s.directory_of_text.empty()) {
            std::size_t from = static_cast<std::size_t>(s.root_len);
            const char* relative = from <= shown.size() ? shown.c_str() + from : "";
            listing.print("%s%s:\n\n", s.directory_of_text.c_str(), relative);
        }
    }
    if (s.banner_files) {
        host::text_stream banner = unless_listing(dir.open_text(banner_name));
        if (banner) {
            host::status_write("adding @banner, ");
            copy_into_listing(*banner, (walk_path + banner_name).c_str());
            listing.write("\n");
            banner->close();
        }
    }
}

// A file of a new-files listing: modified after the listing's start time.
bool is_new(const host::folder& dir, const char* name)
{
    host::wall_time modified;
    return dir.modified_time(name, modified) && modified > run_settings.new_since;
}

// The section of a listed directory: its start and one line per entry. A
// new-files listing lists files only, and starts the section at its first
// new file; false when it had none, so the directory got no section.
bool list_section(const host::folder& dir, const std::string& shown)
{
    settings& s = run_settings;
    bool new_only = s.new_days != 0;
    bool started = !new_only;
    if (started)
        write_section_start(dir, shown);
    std::uint64_t files = 0, bytes = 0;
    host::search_record entry;
    for (int rc = dir.find_first(search_pattern, all_entries, entry); rc == 0; rc = host::find_next(entry)) {
        if (entry.name[0] == '.')
            continue;
        std::int64_t size = entry.attrib & host::attr_directory ? -1 : entry.size;
        if (entry.name[0] == '@' && !run_settings.hidden_files)
            continue;
        if (new_only) {
            if (size == -1 || is_skipped_control_file(entry.name) || !is_new(dir, entry.name))
                continue;
            if (!started)
                write_section_start(dir, shown);
            started = true;
        }
        list_entry(entry.name, size, entry.date, entry.time);
        if (size != -1 && !is_skipped_control_file(entry.name)) {
            ++files;
            bytes += static_cast<std::uint64_t>(size);
        }
    }
    if (s.show_totals && files > 0) {
        s.listing->print("\n%s, %s\n", counted(files, "file", "files").c_str(),
                         counted(bytes, "byte", "bytes").c_str());
        totals.files += files;
        totals.bytes += bytes;
        ++totals.directories;
    }
    return started;
}

int scan_current();

void descend(std::unique_ptr<host::folder> dir)
{
    host::search_record entry;
    std::size_t own_length = walk_path.size();
    int rc = dir->find_first(search_pattern, all_entries, entry, host::search_detail::kind_only);
    // The search has every name it needs: the folder is let go, so a deep
    // walk holds nothing open per level.
    dir.reset();
    for (; rc == 0; rc = host::find_next(entry)) {
        if (!(entry.attrib & host::attr_directory) || entry.name[0] == '.' ||
            (entry.name[0] == '@' && !run_settings.hidden_dirs))
            continue;
        walk_path += entry.name;
        walk_path += '\\';
        scan_current();
        walk_path.resize(own_length);
    }
}

// Leaves the folder's identity on the walk path for as long as it is walked.
struct walk_folder {
    bool pushed = false;
    ~walk_folder()
    {
        if (pushed)
            walk_folders.pop_back();
    }
};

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
    std::unique_ptr<host::folder> dir = host::open_folder(walk_path.c_str());
    walk_folder on_walk_path;
    host::folder_id id;
    if (dir && dir->identity(id)) {
        if (std::find(walk_folders.begin(), walk_folders.end(), id) != walk_folders.end()) {
            host::status_write("skipping [loop]");
            new_line();
            return 0;
        }
        walk_folders.push_back(id);
        on_walk_path.pushed = true;
    }

    if (dir)
        access_stream = dir->open_text(s.access_file.c_str());
    if (!access_stream) {
        host::status_print("skipping ['%s' not found]", s.access_file.c_str());
        new_line();
        return 0;
    }
    int allowed = check_access();
    access_stream.reset();
    if (!allowed)
        return 0;

    desc_stream = dir->open_text(s.desc_file.c_str());
    if (desc_stream) {
        load_descriptions();
        if (desc_stream->read_failed())
            fail_reading((walk_path + s.desc_file.c_str()).c_str());
        desc_stream.reset();
    } else {
        host::status_print("'%s' not found, ", s.desc_file.c_str());
    }

    bool listed = list_section(*dir, shown);
    host::status_write(listed ? "done" : "no new files");
    new_line();
    free_descriptions();

    descend(std::move(dir));
    return 1;
}

}  // namespace

void copy_text_file(host::text_file& source, host::text_file& dest)
{
    char line[line_size];
    while (std::size_t n = source.read_line(line, line_size))
        dest.write(std::string_view(line, n));
}

void fail_reading(const char* dos_path)
{
    host::err_print("Could not read file '%s'\n", dos_path);
    end_run(1);
}

host::text_stream unless_listing(host::text_stream stream)
{
    host::file_id copied, listing;
    if (stream && run_settings.listing && stream->identity(copied) && run_settings.listing->identity(listing) &&
        copied == listing)
        return nullptr;
    return stream;
}

void copy_into_listing(host::text_file& source, const char* dos_path)
{
    copy_text_file(source, *run_settings.listing);
    if (source.read_failed())
        fail_reading(dos_path);
}

int scan_directory(const char* path)
{
    walk_path.assign(path);
    walk_folders.clear();
    totals = {};
    return scan_current();
}

const walk_totals& listed_totals() { return totals; }

}  // namespace lumbra
