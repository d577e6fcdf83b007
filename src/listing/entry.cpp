#include "listing/entry.h"

#include <cstring>

#include "console/dos_formats.h"
#include "listing/descriptions.h"
#include "run/settings.h"

namespace lumbra {

const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {
constexpr std::size_t name_columns = 13;
}

int list_entry(char* name, std::int64_t size, std::uint16_t date, std::uint16_t time)
{
    const settings& s = run_settings;
    if (size == -1 && !s.list_dirs)
        return 0;
    for (char* p = name; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    if (s.skip_control_files &&
        (std::strcmp(name, s.access_file.c_str()) == 0 || std::strcmp(name, s.desc_file.c_str()) == 0))
        return 0;

    host::text_file& out = *s.listing;
    std::size_t len = std::strlen(name);
    out.write(name);
    if (len < name_columns)
        out.write(std::string_view("             ", name_columns - len));
    if (size == -1)
        out.write("< DIR >   ");
    else
        out.print("%7lld   ", static_cast<long long>(size));
    if (date == 0) {
        out.write("00-\?\?\?-00");
    } else {
        int month = date_month(date);
        const char* month_text = month >= 1 && month <= 12 ? month_names[month - 1] : "???";
        out.print("%02u-%s-%u", static_cast<unsigned>(date_day(date)), month_text,
                  static_cast<unsigned>(80 + date_years_since_1980(date)));
    }
    if (s.file_times)
        out.print(" %02d:%02d", time_hour(time), time_minute(time));
    print_description(name);
    return 0;
}

}  // namespace lumbra
