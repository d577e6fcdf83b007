/*
 * Takes the files directory and the names of two further files from the static file that the
 * WAFFLE environment variable points to. read_static_file finds and opens the file, and
 * read_static_lines tests each line for a known key and stores the value that key_value cuts out
 * of it. root_found ties the two together: it starts true when the caller already has a start_dir,
 * and if it is still false after the last line the run ends with status 1.
 */
#include "config/static_file.h"

#include <cstring>
#include <string>

#include "console/console.h"
#include "run/end_run.h"
#include "run/settings.h"
#include "run/names.h"

namespace lumbra {
namespace {

constexpr int line_size = 256;

// Blanks of the static file: every code from 1 to 32 and from 128 to 255.
bool is_blank(unsigned char c) { return (c >= 1 && c <= 32) || c >= 128; }
// Together with is_blank this covers every code but 0, so each scan in key_value stops at the
// terminator at the latest.
bool is_value_char(unsigned char c) { return c >= 33 && c <= 127; }

// Folds only the line, so key must be given in lower case. A line shorter than the key fails at
// its terminator.
bool starts_with_key(const char* line, const char* key)
{
    for (; *key; ++key, ++line) {
        if (fold_letter(*line) != *key)
            return false;
    }
    return true;
}

// The value after a key, by the colon rule; empty when there is none.
std::string_view key_value(const char* after_key)
{
    const auto* p = reinterpret_cast<const unsigned char*>(after_key);
    while (is_blank(*p))
        ++p;
    // Anything but blanks before the colon means another key: "files : c:\bbs" gives "c:\bbs", but
    // "files2: x" gives nothing.
    if (*p != ':')
        return {};
    ++p;
    while (is_blank(*p))
        ++p;
    // The value ends at the first blank, so "c:\my dir" gives "c:\my".
    const auto* start = p;
    while (is_value_char(*p))
        ++p;
    return std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
}

}  // namespace

void read_static_lines(host::text_file& stream, fixed_text<80>& start_dir, bool& root_found)
{
    char line[line_size];
    while (stream.read_line(line, line_size - 1) && !stream.read_failed()) {
        // The first 'files' line with a value wins, and one without a value leaves the search
        // open. For the other two keys a later value replaces an earlier one.
        if (!root_found && starts_with_key(line, "files")) {
            // The offsets 5, 7 and 8 here and below are the lengths of the keys and must change
            // with them.
            std::string_view value = key_value(line + 5);
            if (!value.empty()) {
                store_value(start_dir, value, "Value of 'files' in the static file");
                root_found = true;
            }
        } else if (starts_with_key(line, "fileacc")) {
            std::string_view value = key_value(line + 7);
            if (!value.empty())
                store_value(run_settings.access_file, value, "Value of 'fileacc' in the static file");
        } else if (starts_with_key(line, "fileinfo")) {
            std::string_view value = key_value(line + 8);
            if (!value.empty())
                store_value(run_settings.desc_file, value, "Value of 'fileinfo' in the static file");
        }
    }
}

void read_static_file(fixed_text<80>& start_dir)
{
    show_core();
    bool root_found = !start_dir.empty();
    const char* waffle = host::env_lookup("WAFFLE");
    if (!waffle) {
        host::err_write("WAFFLE enviroment variable undefined.\n");
        end_run(1);
    }
    fixed_text<256> path;
    if (!path.assign(waffle)) {
        host::err_print("Value of WAFFLE is too long (at most %zu characters)\n", fixed_text<256>::capacity);
        end_run(1);
    }
    // Works on the copy, so the environment's own text stays as it was for the message further
    // down.
    to_backslashes(path.data());
    host::open_status status;
    host::text_stream stream = host::open_text(path.c_str(), status);
    if (status == host::open_status::failed)
        fail_reading(path.c_str());
    if (!stream) {
        host::err_print("Could not open static file '%s'.\n", path.c_str());
        end_run(1);
    }
    read_static_lines(*stream, start_dir, root_found);
    stream->close();
    // Judged only after the whole file, since the entry may stand on any line.
    if (!root_found) {
        host::err_print("Could not find 'files:' setting in static file '%s'.\n", waffle);
        host::err_write(" (try using /dir=<files directory> to specify directory,\n"
                        " or put the files: entry in your static file)\n");
        end_run(1);
    }
    show_core();
}

}  // namespace lumbra
