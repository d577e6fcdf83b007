#include "listing/entry.h"

#include <charconv>
#include <cstring>

#include "console/dos_formats.h"
#include "listing/descriptions.h"
#include "run/settings.h"
#include "run/names.h"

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
    fold_letters(name);
    if (s.skip_control_files &&
        (std::strcmp(name, s.access_file.c_str()) == 0 || std::strcmp(name, s.desc_file.c_str()) == 0))
        return 0;

    // The columns are put together by hand: this runs once per file of the
    // board, and a formatted write per column would cost more than the rest.
    char line[64];
    char* p = line;
    auto two_digits = [&p](unsigned v) {
        *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
    };
    std::size_t len = std::strlen(name);
    if (len < name_columns) {
        std::memset(p, ' ', name_columns - len);
        p += name_columns - len;
    }
    if (size == -1) {
        std::memcpy(p, "< DIR >   ", 10);
        p += 10;
    } else {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size);
        std::size_t n = static_cast<std::size_t>(end - digits);
        if (n < 7) {
            std::memset(p, ' ', 7 - n);
            p += 7 - n;
        }
        std::memcpy(p, digits, n);
        p += n;
        std::memcpy(p, "   ", 3);
        p += 3;
    }
    if (date == 0) {
        std::memcpy(p, "00-\?\?\?-00", 9);
        p += 9;
    } else {
        int month = date_month(date);
        two_digits(static_cast<unsigned>(date_day(date)));
        *p++ = '-';
        std::memcpy(p, month >= 1 && month <= 12 ? month_names[month - 1] : "\?\?\?", 3);
        p += 3;
        *p++ = '-';
        p = std::to_chars(p, line + sizeof line, 80 + date_years_since_1980(date)).ptr;
    }
    if (s.file_times) {
        *p++ = ' ';
        two_digits(static_cast<unsigned>(time_hour(time)));
        *p++ = ':';
        two_digits(static_cast<unsigned>(time_minute(time)));
    }
    host::text_file& out = *s.listing;
    std::string masked;
    out.write(shown_name(std::string_view(name, len), masked));
    out.write(std::string_view(line, static_cast<std::size_t>(p - line)));
    print_description(name);
    return 0;
}

}  // namespace lumbra
