/*
 * Converts between plain values and their DOS forms. Date and time fields are shifted into two
 * 16-bit words, and text is copied between line-end conventions into a buffer the caller has
 * sized. No state is kept between calls, so text decoded in pieces needs the caller to stop once
 * ended is set.
 */
#include "formats/dos_formats.h"

#include <cstdio>
#include <cstring>

namespace lumbra {

dos_stamp pack_dos_stamp(int year, int month, int day, int hour, int minute, int second)
{
    // Years are clamped because the field has 7 bits: 2107 gives 127, its largest value.
    if (year < dos_first_year)
        return {static_cast<std::uint16_t>((1 << date_month_shift) | 1), 0};
    if (year > dos_last_year)
        return {static_cast<std::uint16_t>(((dos_last_year - dos_first_year) << date_year_shift) |
                                           (12 << date_month_shift) | 31),
                static_cast<std::uint16_t>((23 << time_hour_shift) | (59 << time_minute_shift) | 29)};
    // Month and day are masked, not checked: a month of 17 would be stored as 1.
    auto date = static_cast<std::uint16_t>(((year - dos_first_year) << date_year_shift) |
                                           ((month & 0xF) << date_month_shift) | (day & date_day_mask));
    // Seconds lose their lowest bit: 59 is stored as 29 and reads back as 58.
    auto time = static_cast<std::uint16_t>(((hour & 0x1F) << time_hour_shift) |
                                           ((minute & 0x3F) << time_minute_shift) |
                                           ((second / 2) & time_seconds_mask));
    return {date, time};
}

std::size_t dos_text_decode(std::string_view in, char* out, bool& ended)
{
    std::size_t n = 0;
    ended = false;
    for (char c : in) {
        if (c == dos_eof_mark) {
            ended = true;
            break;
        }
        // Drops a "\r" wherever it stands, even without a "\n" after it.
        if (c != '\r')
            out[n++] = c;
    }
    return n;
}

std::size_t dos_text_encode(std::string_view in, char* out)
{
    std::size_t n = 0;
    // The pieces of an entry line are a few characters each: byte by byte
    // they cost less than a search and a copy each.
    constexpr std::size_t short_text = 32;
    if (in.size() <= short_text) {
        for (char c : in) {
            // A "\r" already there is kept, so "\r\n" comes out as "\r\r\n"; the long path below
            // does the same.
            if (c == '\n')
                out[n++] = '\r';
            out[n++] = c;
        }
        return n;
    }
    std::size_t start = 0;
    while (start < in.size()) {
        const void* hit = std::memchr(in.data() + start, '\n', in.size() - start);
        std::size_t end = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - in.data())
                              : in.size();
        std::memcpy(out + n, in.data() + start, end - start);
        n += end - start;
        // The last piece had no "\n", so none is added; text ending in "\n" leaves through the
        // loop's condition instead.
        if (!hit)
            break;
        out[n++] = '\r';
        out[n++] = '\n';
        start = end + 1;
    }
    return n;
}

const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string dos_time_text(int weekday, int month, int day, int hour, int minute, int second, int year)
{
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const char* wd = weekday >= 0 && weekday < 7 ? weekdays[weekday] : "???";
    const char* mo = month >= 1 && month <= 12 ? month_names[month - 1] : "???";
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d\n", wd, mo, day, hour, minute,
                  second, year);
    return text;
}

}  // namespace lumbra
