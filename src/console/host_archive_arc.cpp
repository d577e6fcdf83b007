// The FILE_ID.DIZ of an ARC upload: the walk of its headers and the
// decoders are pure (arc_format.cpp, arc_decode.cpp); here the archive's
// bytes come from its descriptor, by pread alone.
#include "console/host_archive.h"
#include "formats/arc_format.h"

namespace lumbra::host::posix {

std::optional<std::string> arc_diz(int fd, std::uint64_t file_size, std::size_t limit)
{
    upload_bytes bytes(fd, file_size, true);
    return lumbra::arc_diz(bytes.reader(), file_size, limit);
}

}  // namespace lumbra::host::posix
