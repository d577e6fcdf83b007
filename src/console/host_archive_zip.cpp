// The FILE_ID.DIZ of a ZIP upload. A ZIP's members are those its central
// directory names; the directory is read once (zip_format.cpp) and the
// member found is handed to the decoder its method needs: the pure decoders
// of PKZIP 1.x (zip_diz.cpp), or libarchive from the member's local header,
// over a window of the file that ends where the directory begins.
#include <memory>

#include "console/host_archive.h"
#include "formats/zip_claims.h"
#include "formats/zip_diz.h"

namespace lumbra::host::posix {

std::optional<std::string> zip_diz(int fd, std::uint64_t file_size, std::size_t limit)
{
    const zip_read read = pread_reader(fd);
    std::optional<zip_found_diz> found = zip_find_diz(read, file_size);
    if (!found)
        return std::nullopt;
    // libarchive does not expand the methods of PKZIP 1.x.
    if (zip_legacy_method(found->entry.method))
        return zip_legacy_member(read, *found, limit);
    // What the method's decoder claims, held to the bound before it allocates.
    std::optional<std::uint64_t> memory = zip_member_memory(read, *found);
    if (!memory || *memory > most_work)
        return std::nullopt;
    std::unique_ptr<window> w(new window);
    w->fd = fd;
    w->begin = w->at = static_cast<std::int64_t>(found->entry.local_offset);
    w->end = static_cast<std::int64_t>(found->data_end);
    w->tail = reinterpret_cast<const unsigned char*>(found->tail.data());
    w->tail_at = static_cast<std::int64_t>(found->tail_at);
    w->tail_size = static_cast<std::int64_t>(found->tail.size());
    archive_reader reader;
    struct archive_entry* entry = nullptr;
    if (reader.get() && archive_read_support_format_zip_streamable(reader.get()) == ARCHIVE_OK && reader.open(*w) &&
        archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK && names_diz(archive_entry_pathname(entry)))
        return member_data(reader.get(), entry, limit);
    return std::nullopt;
}

}  // namespace lumbra::host::posix
