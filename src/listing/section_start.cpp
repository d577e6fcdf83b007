/*
 * Opens a directory's section in steps whose order the caller keeps. The blank lines, any
 * mail-server file and the heading go out first, then the banner is looked for, and it is copied
 * once the section's start has been told. The mail stage in the run settings carries over between
 * sections, so open_section must run once for each, in listing order.
 */
#include "listing/section_start.h"

#include "console/console.h"
#include "listing/walk_events.h"
#include "listing/walker.h"
#include "run/settings.h"

namespace lumbra {
namespace {

// Tells the writers the named mail-server file, with its console text.
void add_mail_file(const fixed_text<80>& file, const char* added, const char* missing, walk_writer& writers)
{
    host::open_status status;
    host::text_stream stream = unless_listing(host::open_text(file.c_str(), status));
    // Tested before the stream, since a null stream also stands for a file not found or one that
    // is the listing itself, and those only get the missing text.
    if (status == host::open_status::failed)
        fail_reading(file.c_str());
    if (!stream) {
        host::status_write(missing);
        return;
    }
    host::status_write(added);
    copy_listing_text(*stream, file.c_str(), writers);
    stream->close();
}

void tell_heading(walk_writer& writers, const char* shown)
{
    const settings& s = run_settings;
    if (s.directory_of_text.empty())
        return;
    // Kept from section to section, with its room.
    static std::string heading;
    heading.assign(s.directory_of_text.c_str());
    heading += shown;
    heading += ":\n\n";
    writers.listing_text(heading);
}

}  // namespace

std::string open_section(const std::string& shown, walk_writer& writers)
{
    settings& s = run_settings;
    writers.listing_text("\n\n");
    if (s.mail_stage == 0) {
        tell_heading(writers, shown.c_str());
        return shown;
    }
    // From 1, successive sections get stages 2, 3 and 4, then stay at 4: the header file without a
    // heading, the sub file with one, then headings alone.
    if (s.mail_stage < 4)
        ++s.mail_stage;
    if (s.mail_stage == 2 && !s.mail_header_file.empty())
        add_mail_file(s.mail_header_file, "adding root-dir file, ", "[root-dir file not found], ",
                      writers);
    else if (s.mail_stage == 3 && !s.mail_subdir_file.empty())
        add_mail_file(s.mail_subdir_file, "adding sub-dir file, ", "[sub-dir file not found], ",
                      writers);
    std::size_t from = static_cast<std::size_t>(s.root_len);
    // With root_len 7, "/files/games" becomes "games"; a path shorter than root_len becomes empty,
    // as the pointer would otherwise pass its end.
    const char* relative = from <= shown.size() ? shown.c_str() + from : "";
    if (s.mail_stage >= 3)
        tell_heading(writers, relative);
    return relative;
}

host::text_stream open_banner(const host::folder& dir, const std::string& dir_path)
{
    if (!run_settings.banner_files)
        return nullptr;
    host::open_status status;
    host::text_stream banner = unless_listing(dir.open_text(banner_name, status));
    if (status == host::open_status::failed)
        fail_reading((dir_path + banner_name).c_str());
    return banner;
}

void copy_banner(host::text_file& banner, const std::string& dir_path, walk_writer& writers)
{
    host::status_write("adding @banner, ");
    copy_to_writers(banner, (dir_path + banner_name).c_str(), writers);
    banner.close();
}

}  // namespace lumbra
