// The environment and the clock.
#pragma once

#include <cstdint>

#include "console/host_types.h"

namespace lumbra::host {

// The value of the variable of exactly that name, or null.
const char* env_lookup(const char* name);

struct local_time {
    int weekday;  // 0 = Sunday
    int month;    // 1-12
    int day;
    int hour, minute, second;
    int year;
};
local_time now_local();
// A calendar time in local time, with the offset from UTC in effect then.
struct local_stamp {
    int year, month, day;  // month 1-12
    int hour, minute, second;
    int utc_offset_minutes;
};
local_stamp local_stamp_of(wall_time when);
// Forgets what local_stamp_of keeps of the time zone's offsets (shared by
// every thread): for a process that changes TZ between runs.
void zone_changed();
// The calendar time now.
wall_time wall_clock();

// 18.2 ticks a second, counted from program start; never restarts.
std::uint32_t tick_count();

// Bytes the host has free, capped at 65535.
std::uint16_t free_memory();

}  // namespace lumbra::host
