// The environment and the clock: variables, local time, the tick counter
// and the free memory of the debug note.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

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

local_stamp local_stamp_of(wall_time when)
{
    time_t t = static_cast<time_t>(when.seconds);
    struct tm tm = {};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            static_cast<int>(tm.tm_gmtoff / 60)};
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
