// The host's small common types: a file's identity, a calendar time, and
// what an open came to.
#pragma once

#include <compare>
#include <cstdint>

namespace lumbra::host {

// Identity of a file or folder: a folder already on the walk path, a file
// to copy that is the listing itself.
struct file_id {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const file_id&) const = default;
};
using folder_id = file_id;

class byte_sink;

// A calendar time to the nanosecond: seconds since 1970 (UTC) and the
// nanoseconds within that second.
struct wall_time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    auto operator<=>(const wall_time&) const = default;
};

// An open for reading: opened; not there (missing, not allowed, or planted,
// see trust_areas); or failed (descriptors, memory, I/O), which ends the
// run, for a listing made without the file would pass for whole.
enum class open_status { opened, not_there, failed };

}  // namespace lumbra::host
