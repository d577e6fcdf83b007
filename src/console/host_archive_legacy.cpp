// ZIP members stored with the methods of PKZIP 1.x, which libarchive does
// not read.
#include "console/host_posix.h"

namespace lumbra::host::posix {

std::optional<std::string> legacy_zip_diz(int, std::size_t) { return std::nullopt; }

}  // namespace lumbra::host::posix
