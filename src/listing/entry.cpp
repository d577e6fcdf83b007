#include "listing/entry.h"

#include <cstring>

#include "formats/dos_formats.h"
#include "listing/descriptions.h"
#include "listing/diz.h"
#include "run/fixed_text.h"
#include "run/settings.h"
#include "run/names.h"

namespace lumbra {

namespace {

constexpr std::size_t name_columns = 13;
// Everything after the name, at its widest: the padding, a 64-bit size
// with its sign and three blanks, the date, the time.
using entry_columns = line_writer<name_columns + 20 + 3 + 9 + 6>;

// "%02u-%s-%02u": day, month abbreviation, year within its century, so
// that the column is nine characters for every date.
void put_date(entry_columns& line, std::uint16_t date)
{
    if (date == 0) {
        line.put("00-\?\?\?-00");
        return;
    }
    int month = date_month(date);
    line.number(date_day(date), 2, '0');
    line.put('-');
    line.put(month >= 1 && month <= 12 ? month_names[month - 1] : "\?\?\?");
    line.put('-');
    line.number((dos_first_year + date_years_since_1980(date)) % 100, 2, '0');
}

// The time after the date, with times on.
void put_time(entry_columns& line, std::uint16_t time)
{
    line.put(' ');
    line.number(time_hour(time), 2, '0');
    line.put(':');
    line.number(time_minute(time), 2, '0');
}
}  // namespace

std::string listing_date(std::uint16_t date, std::uint16_t time, bool with_time)
{
    entry_columns line;
    put_date(line, date);
    if (with_time)
        put_time(line, time);
    return std::string(line.view());
}

host::entry_rules entry_rules_of_run()
{
    const settings& s = run_settings;
    host::entry_rules rules;
    rules.hidden_files = s.hidden_files != 0;
    rules.hidden_dirs = s.hidden_dirs != 0;
    rules.list_dirs = s.list_dirs != 0;
    rules.new_only = s.new_days != 0;
    if (s.skip_control_files) {
        rules.skipped[0] = s.access_file.c_str();
        rules.skipped[1] = s.desc_file.c_str();
    }
    return rules;
}

void append_entry_line(std::string& text, std::string& masked, std::string_view name, std::int64_t size,
                       std::uint16_t date, std::uint16_t time, const entry_description& description)
{
    const settings& s = run_settings;
    // The columns are put together in one buffer: this runs once per file
    // of the board, and a formatted write per column would cost more than
    // the rest. A host name can be longer than a DOS one, and then one
    // blank keeps it apart from the size.
    std::size_t len = name.size();
    entry_columns line;
    line.repeat(' ', len < name_columns ? name_columns - len : 1);
    if (size == -1)
        line.put("< DIR >   ");
    else {
        line.number(size, 7);
        line.put("   ");
    }
    put_date(line, date);
    if (s.file_times)
        put_time(line, time);
    text += shown_name(name, masked);
    text += line.view();
    append_description(text, description);
}

std::optional<host::archive_kind> archive_to_describe(std::string_view name, bool is_file,
                                                      const entry_description& description)
{
    if (description.found || !run_settings.diz_descriptions || !is_file)
        return std::nullopt;
    return archive_kind_of(name);
}

namespace {

// The name lower-cased as the walk does; false when it does not fit.
bool fold_name(const char* name, char (&folded)[sizeof host::search_record::name])
{
    std::size_t n = std::strlen(name);
    if (n >= sizeof folded)
        return false;
    std::memcpy(folded, name, n + 1);
    fold_letters(folded);
    return true;
}

}  // namespace

bool prepare_entry_line(description_table* made, std::uint32_t note, const char* name, bool is_folder,
                        std::int64_t size, std::uint16_t date, std::uint16_t time, const diz_read& diz,
                        std::string& out, entry_description& description, std::optional<diz_description>& held)
{
    char folded[sizeof host::search_record::name];
    if (!fold_name(name, folded))
        return false;
    // Its own: the read plan may make lines of several folders at once.
    std::string masked;
    describe_noted_in(made, note, description);
    held.reset();
    if (archive_to_describe(folded, !is_folder, description)) {
        if (!diz.read)
            return false;
        if (diz.bytes)
            describe_from_diz(*diz.bytes, run_settings.long_descriptions != 0, held, description);
    }
    append_entry_line(out, masked, folded, is_folder ? -1 : size, date, time, description);
    return true;
}

std::optional<host::archive_kind> archive_for_line(description_table* made, std::uint32_t note, const char* name,
                                                bool is_folder, host::wall_time modified)
{
    const settings& s = run_settings;
    // The walk reads none for a file it does not list.
    if (!s.diz_descriptions || is_folder || (s.new_days != 0 && !(modified > s.new_since)))
        return std::nullopt;
    char folded[sizeof host::search_record::name];
    if (!fold_name(name, folded))
        return std::nullopt;
    entry_description description;
    describe_noted_in(made, note, description);
    return archive_to_describe(folded, true, description);
}

}  // namespace lumbra
