// The DOS formats the program reads and writes, as pure byte-level
// functions: packed date and time words, the text-file convention, and the
// date text of the listing's top line. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumbra {

// Packed date: bits 9-15 year less 1980, 5-8 month, 0-4 day.
constexpr std::uint16_t date_day_mask = 0x001F;
constexpr std::uint16_t date_month_mask = 0x01E0;
constexpr int date_month_shift = 5;
constexpr int date_year_shift = 9;
// Packed time: bits 11-15 hour, 5-10 minute, 0-4 seconds halved.
constexpr std::uint16_t time_seconds_mask = 0x001F;
constexpr std::uint16_t time_minute_mask = 0x07E0;
constexpr int time_minute_shift = 5;
constexpr int time_hour_shift = 11;

constexpr int dos_first_year = 1980;
constexpr int dos_last_year = 2107;

struct dos_stamp {
    std::uint16_t date;
    std::uint16_t time;
};

// Packs a broken-down local time; a time before 1980 gives 1 Jan 1980
// 00:00:00, one after 2107 gives 31 Dec 2107 23:59:58.
dos_stamp pack_dos_stamp(int year, int month, int day, int hour, int minute, int second);

constexpr int date_day(std::uint16_t date) { return date & date_day_mask; }
constexpr int date_month(std::uint16_t date) { return (date & date_month_mask) >> date_month_shift; }
constexpr int date_years_since_1980(std::uint16_t date) { return date >> date_year_shift; }
constexpr int time_hour(std::uint16_t time) { return time >> time_hour_shift; }
constexpr int time_minute(std::uint16_t time) { return (time & time_minute_mask) >> time_minute_shift; }

// Text files: a line end is "\r\n" and a Ctrl-Z byte ends the file.
constexpr char dos_eof_mark = 26;

// Decodes raw file bytes: drops "\r" and stops at a Ctrl-Z. Writes at most
// in.size() bytes to out and returns how many; sets ended when a Ctrl-Z
// was met (what follows it is not part of the file).
std::size_t dos_text_decode(std::string_view in, char* out, bool& ended);

// Encodes text for a file: each "\n" becomes "\r\n". out needs room for
// twice in.size(); returns the bytes written.
std::size_t dos_text_encode(std::string_view in, char* out);

// "%s %s %02d %02d:%02d:%02d %4d\n": weekday (0 = Sunday), month (1-12),
// day, hours, minutes, seconds, year.
std::string dos_time_text(int weekday, int month, int day, int hour, int minute, int second,
                          int year);

// The month abbreviations of the listing's dates and of the date line.
extern const char* const month_names[12];

}  // namespace lumbra
