// The FILE_ID.DIZ of a RAR or 7z upload, through libarchive over the
// whole file: the first regular member of that name among the first 1,000.
#include <cstring>
#include <memory>

#include "console/host_archive.h"

namespace lumbra::host::posix {
namespace {

constexpr std::size_t seven_zip_start_size = 32;
constexpr unsigned char seven_zip_signature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// Where the start header gives the offset and the size of the 7z's header.
constexpr std::size_t seven_zip_header_offset_at = 12, seven_zip_header_size_at = 20;
// The most header a 7z upload may have: tens of thousands of members' worth.
constexpr std::uint64_t most_seven_zip_header = 1 << 20;

std::uint64_t u64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// A 7z's header lies inside the file and is of an upload's size.
bool seven_zip_header_fits(int fd, std::uint64_t file_size)
{
    unsigned char start[seven_zip_start_size];
    if (file_size < sizeof start || !read_at(fd, 0, start, sizeof start) ||
        std::memcmp(start, seven_zip_signature, sizeof seven_zip_signature) != 0)
        return false;
    std::uint64_t offset = u64(start + seven_zip_header_offset_at), size = u64(start + seven_zip_header_size_at);
    std::uint64_t room = file_size - sizeof start;
    return offset <= room && size <= room - offset && size <= most_seven_zip_header;
}

}  // namespace

std::optional<std::string> other_diz(int fd, std::uint64_t file_size, archive_kind kind, std::size_t limit)
{
    if (kind == archive_kind::seven_zip && !seven_zip_header_fits(fd, file_size))
        return std::nullopt;
    archive_reader reader;
    struct archive* a = reader.get();
    if (!a)
        return std::nullopt;
    int rc = ARCHIVE_OK;
    switch (kind) {
    case archive_kind::rar:
        rc = archive_read_support_format_rar(a);
        if (rc == ARCHIVE_OK)
            rc = archive_read_support_format_rar5(a);
        break;
    case archive_kind::seven_zip:
        rc = archive_read_support_format_7zip(a);
        break;
    case archive_kind::zip:
    case archive_kind::lha:
    case archive_kind::arj:
        return std::nullopt;
    }
    std::unique_ptr<window> w(new window);
    w->fd = fd;
    w->begin = w->at = 0;
    w->end = static_cast<std::int64_t>(file_size);
    if (rc != ARCHIVE_OK || !reader.open(*w))
        return std::nullopt;
    for (std::size_t i = 0; i < most_members; ++i) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(a, &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return std::nullopt;
        if (archive_entry_filetype(entry) == AE_IFREG && names_diz(archive_entry_pathname(entry)))
            return member_data(a, entry, limit);
    }
    return std::nullopt;
}

}  // namespace lumbra::host::posix
