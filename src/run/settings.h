// The one record of everything a run is configured with.
#pragma once

#include <cstdint>

#include "console/host.h"
#include "run/end_run.h"
#include "run/fixed_text.h"

namespace lumbra {

struct settings {
    // Switches (0 or 1) and levels, all 16-bit signed.
    std::int16_t direct_video = 1;
    std::int16_t append_dest = 0;
    std::int16_t file_times = 0;
    std::int16_t list_dirs = 1;
    std::int16_t bold_text = 1;
    std::int16_t max_access = 1;
    std::int16_t max_priv = 0;
    std::int16_t pass_dirs = 0;
    std::int16_t banner_files = 0;
    std::int16_t hidden_files = 0;
    std::int16_t hidden_dirs = 0;
    std::int16_t mail_stage = 0;
    std::int16_t debug_mode = 0;
    // A new-files listing: only files modified within this many days
    // ("new="); 0 lists every file.
    std::int16_t new_days = 0;
    // Totals of files and bytes per section and for the whole listing.
    std::int16_t show_totals = 0;
    // Continuation lines of the descriptions file shown under their entry.
    std::int16_t long_descriptions = 0;
    // Undescribed archives described by the FILE_ID.DIZ they carry.
    std::int16_t diz_descriptions = 0;
    // The listing also published as a ZIP archive beside it.
    std::int16_t zip_output = 0;
    // Threads reading folders ahead of the walk ("threads="); 0: as many
    // as the run has processors, at most eight.
    std::int16_t threads = 0;

    // Heading texts and the run's groups.
    fixed_text<255> files_as_at_text{"Files as at "};
    fixed_text<255> directory_of_text{"Directory of "};
    fixed_text<255> no_desc_text;
    fixed_text<255> group_list;

    // File names.
    fixed_text<80> start_dir;
    fixed_text<80> dest_file;
    fixed_text<80> advert_file;
    fixed_text<16> access_file{"@access"};
    fixed_text<15> desc_file{"@files"};
    fixed_text<80> mail_header_file;
    fixed_text<80> mail_subdir_file;
    // The JSON and HTML outputs (empty: none), the base of the HTML page's
    // links and the page's title as written, and the board's character set.
    fixed_text<80> json_file;
    fixed_text<80> html_file;
    fixed_text<80> url_base;
    fixed_text<80> page_title;
    // The Atom feed of the newest files (empty: none).
    fixed_text<80> feed_file;
    fixed_text<16> charset{"cp437"};

    // Computed by the driver just before the walk.
    int root_len = 0;
    std::int16_t skip_control_files = 0;
    // With new_days: a file modified after this time is new (the run's
    // start less new_days days).
    host::wall_time new_since;
    // When the run started: the ZIP's date, the outputs' "generated".
    host::wall_time run_start;

    // The open listing, from just before its top part until after the walk.
    host::text_stream listing;
};

extern settings run_settings;

// Back to the values of program start (for a fresh run in the same process).
void reset_run_settings();

// Stores a value in a field, or ends the run when it does not fit: a
// message naming where the value came from and the limit, status 1.
template <std::size_t Size>
void store_value(fixed_text<Size>& field, std::string_view value, const char* source)
{
    if (!field.assign(value)) {
        host::err_print("%s is too long (at most %zu characters)\n", source, fixed_text<Size>::capacity);
        end_run(1);
    }
}

}  // namespace lumbra
