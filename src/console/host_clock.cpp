// The environment and the clock: variables, local time, the tick counter
// and the free memory of the debug note.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "console/host_posix.h"

namespace lumbra::host {

const char* env_lookup(const char* name) { return std::getenv(name); }

namespace {
const auto program_start = std::chrono::steady_clock::now();
}

wall_time wall_clock()
{
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return posix::time_of(now);
}

local_time now_local()
{
    time_t now = ::time(nullptr);
    struct tm tm = {};
    localtime_r(&now, &tm);
    return {tm.tm_wday, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900};
}

namespace {

constexpr std::int64_t seconds_per_day = 86400;

local_stamp stamp_of_tm(const struct tm& tm)
{
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            static_cast<int>(tm.tm_gmtoff / 60)};
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// The local time of a moment at an offset from UTC.
local_stamp stamp_at_offset(std::int64_t seconds, long offset)
{
    std::int64_t local = seconds + offset;
    std::int64_t local_day = local >= 0 ? local / seconds_per_day : -((-local + seconds_per_day - 1) / seconds_per_day);
    std::int64_t in_day = local - local_day * seconds_per_day;
    local_stamp s;
    civil_from_days(local_day, s.year, s.month, s.day);
    s.hour = static_cast<int>(in_day / 3600);
    s.minute = static_cast<int>(in_day / 60 % 60);
    s.second = static_cast<int>(in_day % 60);
    s.utc_offset_minutes = static_cast<int>(offset / 60);
    return s;
}

bool same_stamp(const local_stamp& a, const local_stamp& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second && a.utc_offset_minutes == b.utc_offset_minutes;
}

// The offset from UTC at a moment, and whether the time zone rules give
// that moment the local time the offset alone gives (rules that count
// leap seconds do not). A moment beyond the rules has offset 0.
long offset_at(std::int64_t seconds, bool& plain)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm = {};
    plain = localtime_r(&t, &tm) == nullptr || same_stamp(stamp_of_tm(tm), stamp_at_offset(seconds, tm.tm_gmtoff));
    return tm.tm_gmtoff;
}

// The offset from UTC of each UTC day met lately, where it held the whole
// day: a board's files come from a few thousand days, and asking the time
// zone rules once per entry costs more than the rest of its line (and the
// rules take a lock of the C library's that the reading threads would
// queue on). One table for every thread, a slot per day for 44 years of
// consecutive days; each slot is one word, so a thread reads a whole slot
// or an empty one, never half of another thread's.
constexpr std::size_t day_slots = 16384;
std::atomic<std::uint64_t> day_offsets[day_slots];

// A slot's word: the day in the low 32 bits, then the offset in seconds
// biased by offset_bias in 24 bits, then a bit that marks it filled.
constexpr int offset_shift = 32;
constexpr std::uint64_t offset_mask = 0xFFFFFF;
constexpr long offset_bias = 0x800000;
constexpr std::uint64_t filled_bit = std::uint64_t{1} << 56;

bool fits_a_slot(std::int64_t day, long offset)
{
    return day >= INT32_MIN && day <= INT32_MAX && offset > -offset_bias && offset < offset_bias;
}

std::uint64_t slot_word(std::int64_t day, long offset)
{
    return filled_bit | static_cast<std::uint64_t>(offset + offset_bias) << offset_shift |
           static_cast<std::uint32_t>(static_cast<std::int32_t>(day));
}

// The whole day's offset, from the table or from the rules.
std::optional<long> whole_day_offset(std::int64_t day)
{
    std::atomic<std::uint64_t>& slot = day_offsets[static_cast<std::uint64_t>(day) % day_slots];
    std::uint64_t word = slot.load(std::memory_order_relaxed);
    if ((word & filled_bit) && static_cast<std::int32_t>(static_cast<std::uint32_t>(word)) == day)
        return static_cast<long>(word >> offset_shift & offset_mask) - offset_bias;
    bool plain_first = false, plain_last = false;
    long first = offset_at(day * seconds_per_day, plain_first);
    long last = offset_at(day * seconds_per_day + seconds_per_day - 1, plain_last);
    if (first != last || !plain_first || !plain_last)
        return std::nullopt;
    if (fits_a_slot(day, first))
        slot.store(slot_word(day, first), std::memory_order_relaxed);
    return first;
}

}  // namespace

local_stamp local_stamp_of(wall_time when)
{
    std::int64_t day = when.seconds >= 0 ? when.seconds / seconds_per_day : -((-when.seconds + seconds_per_day - 1) / seconds_per_day);
    if (std::optional<long> offset = whole_day_offset(day))
        return stamp_at_offset(when.seconds, *offset);
    // A day with a change of offset: the rules themselves.
    time_t t = static_cast<time_t>(when.seconds);
    struct tm tm = {};
    localtime_r(&t, &tm);
    return stamp_of_tm(tm);
}

void zone_changed()
{
    for (auto& slot : day_offsets)
        slot.store(0, std::memory_order_relaxed);
}

std::uint32_t tick_count()
{
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - program_start);
    return static_cast<std::uint32_t>(elapsed.count() * 18.2);
}

std::uint16_t free_memory()
{
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long page = sysconf(_SC_PAGESIZE);
    if (pages < 0 || page < 0)
        return 0;
    unsigned long long bytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page);
    return bytes > 65535 ? 65535 : static_cast<std::uint16_t>(bytes);
}
}  // namespace lumbra::host
