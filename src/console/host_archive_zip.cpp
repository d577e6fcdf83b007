// The FILE_ID.DIZ of a ZIP upload. A ZIP's members are those its central
// directory names; the directory is read once (zip_format.cpp) and the
// member found is handed to the decoder its method needs: the pure decoders
// of PKZIP 1.x (zip_diz.cpp), stored and deflated members read here with
// zlib's inflate, or libarchive from the member's local header, over a
// window of the file that ends where the directory begins.
#include <memory>
#include <utility>

#include "console/host_archive.h"
#include "console/host_deflate.h"
#include "formats/zip_claims.h"
#include "formats/zip_diz.h"

namespace lumbra::host::posix {

std::optional<std::string> zip_diz(int fd, std::uint64_t file_size, std::size_t limit)
{
    upload_bytes bytes(fd, file_size, false);
    const zip_read read = bytes.reader();
    std::optional<zip_found_diz> found = zip_find_diz(read, file_size);
    if (!found)
        return std::nullopt;
    // The member's local header and data, with room for an extra field,
    // come by one read rather than one each.
    constexpr std::uint64_t extra_room = 256, most_held = 64 * 1024;
    const std::uint64_t member_span =
        std::min(found->data_end - found->entry.local_offset,
                 zip_local_size + found->entry.name.size() + extra_room + found->entry.compressed_size);
    if (member_span <= most_held)
        bytes.hold(found->entry.local_offset, static_cast<std::size_t>(member_span));
    // libarchive does not expand the methods of PKZIP 1.x.
    if (zip_legacy_method(found->entry.method))
        return zip_legacy_member(read, *found, limit);
    // Stored and deflated, the methods of nearly every upload, cost no
    // libarchive reader.
    if (zip_plain_method(found->entry.method)) {
        zip_plain_read plain = zip_plain_member(read, *found, bytes.whole().empty() ? found->tail_at : 0, limit, inflate_raw);
        if (plain.taken)
            return std::move(plain.bytes);
    }
    // What the method's decoder claims, held to the bound before it allocates.
    std::optional<std::uint64_t> memory = zip_member_memory(read, *found);
    if (!memory || *memory > most_work)
        return std::nullopt;
    std::unique_ptr<window> w(new window);
    w->fd = fd;
    w->begin = w->at = static_cast<std::int64_t>(found->entry.local_offset);
    w->end = static_cast<std::int64_t>(found->data_end);
    // A small upload held whole serves all of libarchive's reads.
    const std::string_view held = bytes.whole().empty() ? std::string_view(found->tail) : bytes.whole();
    w->tail = reinterpret_cast<const unsigned char*>(held.data());
    w->tail_at = bytes.whole().empty() ? static_cast<std::int64_t>(found->tail_at) : 0;
    w->tail_size = static_cast<std::int64_t>(held.size());
    // Sizes and CRC that follow the data: libarchive is handed a local
    // header that holds the central directory's, so it reads the member
    // by them like any other, descriptor signed or not.
    std::optional<std::string> head;
    if (found->entry.flags & zip_sizes_after_data) {
        std::string local = read(found->entry.local_offset, zip_local_size);
        auto start = zip_data_start(local);
        if (!start || *start > found->data_end - found->entry.local_offset)
            return std::nullopt;
        head = zip_local_with_sizes(read(found->entry.local_offset, static_cast<std::size_t>(*start)), found->entry);
        if (!head || head->size() != *start)
            return std::nullopt;
        w->head = reinterpret_cast<const unsigned char*>(head->data());
        w->head_at = w->begin;
        w->head_size = static_cast<std::int64_t>(head->size());
    }
    archive_reader reader;
    struct archive_entry* entry = nullptr;
    if (reader.get() && archive_read_support_format_zip_streamable(reader.get()) == ARCHIVE_OK && reader.open(*w) &&
        archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK && names_diz(archive_entry_pathname(entry)))
        return member_data(reader.get(), entry, limit);
    return std::nullopt;
}

}  // namespace lumbra::host::posix
