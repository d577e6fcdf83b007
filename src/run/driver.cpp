#include "run/driver.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "config/options.h"
#include "config/static_file.h"
#include "console/console.h"
#include "formats/dos_formats.h"
#include "console/host.h"
#include "listing/access.h"
#include "listing/walker.h"
#include "listing/listing_writer.h"
#include "listing/walk_events.h"
#include "outputs/formats.h"
#include "outputs/outputs.h"
#include "run/end_run.h"
#include "run/folder_source.h"
#include "run/numbers.h"
#include "run/names.h"
#include "run/settings.h"
#include "run/summary.h"

namespace lumbra {
namespace {

constexpr const char* banner = "Lumbra v2.3 -- A File Listing Compiler for Waffle (LUMBRA2/h for info)\n\n";
constexpr double ticks_per_second = 18.2;
constexpr std::size_t argument_size = 80;
constexpr const char* version = LUMBRA2_VERSION;
constexpr std::int64_t seconds_per_day = 86400;

// The run's totals as the walk's end told them.
class totals_kept final : public walk_writer {
public:
    void walk_end(const walk_end_event& walk) override { totals = walk.totals; }
    walk_totals totals;
};

void write_listing_top(walk_writer& writers)
{
    settings& s = run_settings;
    host::text_stream advert_file;
    if (!s.advert_file.empty()) {
        to_backslashes(s.advert_file.data());
        host::open_status status;
        advert_file = unless_listing(host::open_text(s.advert_file.c_str(), status));
        if (status == host::open_status::failed)
            fail_reading(s.advert_file.c_str());
        if (!advert_file)
            host::err_print("Could not open advert file '%s'.\n", s.advert_file.c_str());
    }
    // The date line is taken before the advert is copied: the outputs hear
    // of the run's start first, and then of the advert as it is copied.
    host::local_time now = host::now_local();
    std::string when, date_line;
    if (!s.files_as_at_text.empty()) {
        when = dos_time_text(now.weekday, now.month, now.day, now.hour, now.minute, now.second, now.year);
        date_line = std::string(s.files_as_at_text.view()) + when;
        while (!date_line.empty() && date_line.back() == '\n')
            date_line.pop_back();
    }
    std::string date_text;
    if (!s.files_as_at_text.empty())
        date_text = std::string(s.files_as_at_text.c_str()) + when;
    writers.run_start({s.run_start, date_line, date_text, advert_file != nullptr});
    if (advert_file) {
        copy_to_writers(*advert_file, s.advert_file.c_str(), writers);
        advert_file->close();
    }
}

// A word of the command line alone: "--" and the keyword (or "/-" and it),
// in any case.
bool is_long_word(const std::string& word, std::string_view keyword)
{
    if (word.size() != keyword.size() + 2 || (word[0] != '/' && word[0] != '-') || word[1] != '-')
        return false;
    return equal_folded(std::string_view(word).substr(2), keyword);
}

bool is_version_word(const std::string& word) { return is_long_word(word, "version"); }
bool is_quiet_word(const std::string& word) { return is_long_word(word, "quiet"); }

void run(const std::vector<std::string>& words)
{
    settings& s = run_settings;
    host::wall_time run_start = host::wall_clock();
    s.run_start = run_start;
    bool quiet = false;
    for (const std::string& word : words)
        if (is_quiet_word(word)) {
            host::quiet_console(true);
            quiet = true;
        }
    for (const std::string& word : words)
        if (is_version_word(word)) {
            // Asked for, as the help text is: shown in a quiet run too.
            host::answer_write(std::string("lumbra2 ") + version + "\n");
            end_run(0);
        }
    host::out_write(banner);
    host::install_break_handler(on_ctrl_break);

    s.start_dir.clear();
    s.dest_file.clear();
    s.group_list.clear();
    s.advert_file.clear();
    s.desc_file.assign("@files");
    s.access_file.assign("@access");

    for (const std::string& word : words) {
        if (is_quiet_word(word))
            continue;
        char argument[argument_size];
        if (word.size() >= argument_size) {
            host::err_print("Command-line word '%s' is too long (at most %zu characters)\n", word.c_str(),
                            argument_size - 1);
            end_run(1);
        }
        std::memcpy(argument, word.c_str(), word.size() + 1);
        parse_option(argument);
    }

    check_output_words();
    read_static_file(s.start_dir);
    to_backslashes(s.start_dir.data());
    to_backslashes(s.json_file.data());
    to_backslashes(s.html_file.data());
    to_backslashes(s.feed_file.data());
    write_summary();
    write_outputs_summary();

    host::status_write("Scanning from ");
    show_path(s.start_dir.c_str());
    if (s.start_dir.view().back() != '\\' &&
        !s.start_dir.append("\\")) {
        host::err_print("Root directory '%s' has no room for its trailing backslash (at most %zu characters)\n",
                        s.start_dir.c_str(), fixed_text<80>::capacity);
        end_run(1);
    }
    if (s.dest_file.empty()) {
        std::string name = std::string(s.start_dir.view()) + default_listing_name;
        store_value(s.dest_file, name, "Default destination file name");
    }
    to_backslashes(s.dest_file.data());
    host::status_write("   Destination file ");
    show_path(s.dest_file.c_str());
    host::out_write("\n\n");

    // A root that is not there must not replace the listing with an empty one.
    host::open_status root = host::folder_readable(s.start_dir.c_str());
    if (root == host::open_status::failed)
        fail_reading_folder(s.start_dir.c_str());
    if (root != host::open_status::opened) {
        host::err_print("Could not open root directory '%s'\n", s.start_dir.c_str());
        end_run(1);
    }
    // From here on, a run as root takes nothing that others planted in the
    // areas or beside the listing.
    host::trust_areas(s.start_dir.c_str());
    s.listing = host::open_listing(s.dest_file.c_str(), s.append_dest != 0, run_start);
    if (!s.listing) {
        host::err_print("Could not open destination file '%s'\n", s.dest_file.c_str());
        end_run(1);
    }
    // The listing first: every output hears what the listing has.
    listing_writer text(*s.listing, s.show_totals != 0);
    totals_kept kept;
    walk_writers writers;
    writers.add(text);
    if (walk_writer* outputs = open_outputs())
        writers.add(*outputs);
    writers.add(kept);
    write_listing_top(writers);

    std::uint32_t start_ticks = host::tick_count();
    fixed_text<80> root_path;
    root_path.assign(s.start_dir.view());
    s.root_len = static_cast<int>(s.start_dir.size()) - (s.start_dir[1] == ':' ? 2 : 0);
    s.skip_control_files =
        (s.access_file[0] == '@' && s.desc_file[0] == '@') || s.hidden_files ? 0 : 1;
    s.new_since = {run_start.seconds - s.new_days * seconds_per_day, run_start.nanoseconds};
    bool root_listed = false;
    {
        run_folders folders(root_path.c_str(), host::readers_for(s.threads), writers.interest());
        // Read ahead, the listing is stored beside the walk too.
        if (folders.reads_ahead())
            s.listing->write_behind();
        root_listed = scan_directory(root_path.c_str(), writers, folders) != 0;
    }
    // Everything is written, flushed and closed before anything is
    // published: an output that fails keeps every other as it was. The
    // disk is set to work on every file before the run waits for any.
    s.listing->write_back();
    complete_outputs();
    if (!s.listing->finish()) {
        host::err_print("Could not write destination file '%s'\n", s.dest_file.c_str());
        end_run(1);
    }
    finish_outputs();
    bool published = s.listing->publish();
    s.listing.reset();
    if (!published) {
        host::err_print("Could not write destination file '%s'\n", s.dest_file.c_str());
        end_run(1);
    }
    publish_outputs();
    host::close_replaced();
    std::uint32_t end_ticks = host::tick_count();

    show_core();
    new_line();
    if (s.show_totals) {
        host::status_write(total_text(kept.totals));
        new_line();
    }
    double seconds = static_cast<double>(end_ticks - start_ticks) / ticks_per_second;
    host::status_print("Lumbra done, took %.2f seconds.", seconds);
    new_line();
    // An empty listing published from cron must not go unheard.
    if (quiet && !root_listed)
        host::err_write("Warning: no directory was listed\n");
}

}  // namespace

int on_ctrl_break()
{
    bold_off();
    host::status_write(" ");
    host::err_write("\nCancelled.\n");
    return 0;
}

int run_lumbra(const std::vector<std::string>& words)
{
    reset_run_settings();
    int status = 0;
    try {
        run(words);
    } catch (const run_exit& exit) {
        status = exit.status;
    } catch (const std::bad_alloc&) {
        host::err_write("Out of memory\n");
        status = 1;
    }
    // Still open only when the run failed: nothing of it is published.
    discard_outputs();
    if (run_settings.listing) {
        run_settings.listing->discard();
        run_settings.listing.reset();
    }
    host::flush_console();
    if (host::console_write_failed()) {
        host::err_write("Could not write console output\n");
        status = 1;
    }
    host::end_quiet_console(status != 0);
    return status;
}

int run_main(int argc, char** argv)
{
    host::prepare_process();
    std::vector<std::string> words;
    try {
        words.assign(argv + 1, argv + argc);
    } catch (const std::bad_alloc&) {
        host::err_write("Out of memory\n");
        return 1;
    }
    return run_lumbra(words);
}

}  // namespace lumbra
