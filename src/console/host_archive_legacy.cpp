// The archive service's reader of ZIP members stored with the methods of
// PKZIP 1.x, on its own: the decoding is pure (zip_diz.cpp); here the
// archive's bytes come from its descriptor.
#include <sys/stat.h>

#include "console/host_archive.h"
#include "console/host_posix.h"
#include "formats/zip_diz.h"

namespace lumbra::host::posix {

std::optional<std::string> legacy_zip_diz(int fd, std::size_t limit)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return std::nullopt;
    upload_bytes bytes(fd, static_cast<std::uint64_t>(st.st_size), false);
    return zip_legacy_diz(bytes.reader(), static_cast<std::uint64_t>(st.st_size), limit);
}

}  // namespace lumbra::host::posix
