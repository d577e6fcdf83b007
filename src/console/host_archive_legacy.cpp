// The archive service's reader of ZIP members stored with the methods of
// PKZIP 1.x, which libarchive does not expand: the decoding is pure
// (zip_diz.cpp); here the archive's bytes come from its descriptor.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "console/host_posix.h"
#include "console/zip_diz.h"

namespace lumbra::host::posix {

std::optional<std::string> legacy_zip_diz(int fd, std::size_t limit)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return std::nullopt;
    // pread alone: the descriptor's position is neither used nor moved.
    auto read = [fd](std::uint64_t offset, std::size_t count) {
        std::string bytes(count, '\0');
        std::size_t got = 0;
        while (got < count) {
            ssize_t n = pread(fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    };
    return zip_legacy_diz(read, static_cast<std::uint64_t>(st.st_size), limit);
}

}  // namespace lumbra::host::posix
