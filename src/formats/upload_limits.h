// What reading one upload may cost, whatever its kind: an upload is a
// caller's file and is read as hostile input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumbra {

// Only the first members of an archive are read.
constexpr std::size_t members_looked_at = 1000;

// The most work one upload may cost to reach its FILE_ID.DIZ: bytes decoded
// (what comes before it in a solid block included) and memory its coders
// claim. Past it the upload gives no description.
constexpr std::uint64_t most_work = std::uint64_t{64} << 20;

}  // namespace lumbra
