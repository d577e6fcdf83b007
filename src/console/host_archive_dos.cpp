// The FILE_ID.DIZ of the DOS boards' LHA (LHarc) and ARJ uploads: their
// headers are walked, and their members expanded, by the pure readers of
// src/formats, over reads by pread at places inside the file.
#include "console/host_archive.h"
#include "formats/arj_format.h"
#include "formats/lha_format.h"

namespace lumbra::host::posix {

std::optional<std::string> dos_diz(int fd, std::uint64_t file_size, archive_kind kind, std::size_t limit)
{
    upload_bytes bytes(fd, file_size, true);
    const zip_read read = bytes.reader();
    if (kind == archive_kind::lha)
        return lha_diz(read, file_size, limit);
    if (kind == archive_kind::arj)
        return arj_diz(read, file_size, limit);
    return std::nullopt;
}

}  // namespace lumbra::host::posix
