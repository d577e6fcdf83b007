// The host's clock and the modification times of files, as calendar times
// to the nanosecond (the DOS date and time words of the search hold only
// local time to two seconds).
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "console/host.h"

namespace lumbra::host {

wall_time wall_clock()
{
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec)};
}

bool folder::modified_time(const char* name, wall_time& when) const
{
    struct stat st;
    if (fstatat(handle_, name, &st, 0) != 0)
        return false;
    when = {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    return true;
}

}  // namespace lumbra::host
