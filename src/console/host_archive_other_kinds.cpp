// The FILE_ID.DIZ of a RAR or 7z upload, through libarchive over the
// whole file: the first regular member of that name among the first 1,000.
// What reaching it costs is bounded before libarchive spends it: a 7z's
// header tells how much its block decodes before the member and what its
// coders claim; a solid RAR's members before it are read, counted, instead
// of skipped (a skip decodes them too). LHA members are each packed alone,
// and skipping one reads past its bytes without decoding them.
#include <memory>
#include <vector>

#include "console/host_archive.h"
#include "formats/rar_format.h"
#include "formats/seven_zip.h"
#include "formats/zip_format.h"

namespace lumbra::host::posix {
namespace {

// The most header a 7z upload may have: tens of thousands of members' worth,
// packed or not.
constexpr std::uint64_t most_seven_zip_header = 1 << 20;
constexpr std::uint64_t most_unpacked_header = 16 << 20;

bool read_bytes(int fd, std::uint64_t offset, std::size_t size, std::string& into)
{
    into.assign(size, '\0');
    return read_at(fd, offset, into.data(), size);
}

bool open_kind(archive_reader& reader, window& w, archive_kind kind)
{
    struct archive* a = reader.get();
    if (!a)
        return false;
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
    case archive_kind::arc:
    case archive_kind::lha:
    case archive_kind::arj:
        return false;
    }
    return rc == ARCHIVE_OK && reader.open(w);
}

std::unique_ptr<window> file_window(int fd, std::uint64_t file_size)
{
    std::unique_ptr<window> w(new window);
    w->fd = fd;
    w->begin = w->at = 0;
    w->end = static_cast<std::int64_t>(file_size);
    return w;
}

// A packed 7z header unpacked by libarchive: a 7z made of the upload's
// bytes with a start header and a plain header of our own, whose one member
// is the packed header's stream.
std::optional<std::string> unpack_header(int fd, std::uint64_t file_size, const seven_zip_packed_header& packed)
{
    const std::uint64_t room = file_size - seven_zip_start_size;
    if (packed.pack_offset > room || packed.pack_size > room - packed.pack_offset ||
        packed.folder.unpack_size > most_unpacked_header || packed.folder.memory > most_work)
        return std::nullopt;
    const std::uint64_t header_at = packed.pack_offset + packed.pack_size;
    const std::string header = seven_zip_header_of_stream(packed);
    const std::string start = seven_zip_make_start(header_at, header.size(), zip_crc32(header));
    std::unique_ptr<window> w = file_window(fd, file_size);
    w->head = reinterpret_cast<const unsigned char*>(start.data());
    w->head_at = w->begin;
    w->head_size = static_cast<std::int64_t>(start.size());
    w->tail = reinterpret_cast<const unsigned char*>(header.data());
    w->tail_at = static_cast<std::int64_t>(seven_zip_start_size + header_at);
    w->tail_size = static_cast<std::int64_t>(header.size());
    w->end = w->tail_at + w->tail_size;
    archive_reader reader;
    struct archive_entry* entry = nullptr;
    if (!open_kind(reader, *w, archive_kind::seven_zip) || archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK)
        return std::nullopt;
    const auto size = static_cast<std::size_t>(packed.folder.unpack_size);
    std::optional<std::string> bytes = member_data(reader.get(), entry, size);
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return bytes;
}

// A 7z's members and blocks from its header, unpacked when it is packed;
// decoded counts what unpacking it costs: libarchive unpacks it again.
std::optional<seven_zip_header> seven_zip_members(int fd, std::uint64_t file_size, std::uint64_t& decoded)
{
    std::string bytes;
    if (file_size < seven_zip_start_size || !read_bytes(fd, 0, seven_zip_start_size, bytes))
        return std::nullopt;
    std::optional<seven_zip_start> start = seven_zip_read_start(bytes);
    const std::uint64_t room = file_size - seven_zip_start_size;
    if (!start || start->header_offset > room || start->header_size > room - start->header_offset ||
        start->header_size > most_seven_zip_header ||
        !read_bytes(fd, seven_zip_start_size + start->header_offset, static_cast<std::size_t>(start->header_size),
                    bytes) ||
        zip_crc32(bytes) != start->header_crc)
        return std::nullopt;
    std::optional<seven_zip_read> header = seven_zip_read_header(bytes, members_looked_at);
    if (header && header->packed) {
        std::optional<std::string> unpacked = unpack_header(fd, file_size, *header->packed);
        if (!unpacked)
            return std::nullopt;
        decoded = 2 * unpacked->size();
        header = seven_zip_read_header(*unpacked, members_looked_at);
    }
    if (!header || !header->plain)
        return std::nullopt;
    return std::move(header->plain);
}

bool within(const seven_zip_cost& cost, std::uint64_t decoded)
{
    return cost.memory <= most_work && decoded <= most_work && cost.decoded <= most_work - decoded;
}

std::optional<std::string> seven_zip_diz(int fd, std::uint64_t file_size, std::size_t limit)
{
    std::uint64_t header_decoded = 0;
    std::optional<seven_zip_header> header = seven_zip_members(fd, file_size, header_decoded);
    if (!header)
        return std::nullopt;
    // What the members read on the way have decoded: within what the
    // header's costs already held to the bound.
    std::uint64_t decoded = header_decoded;
    const std::size_t members = std::min(header->members.size(), members_looked_at);
    // The blocks that libarchive reads from on the way to the first member
    // of that name (its own, and those of the links before it): the
    // members before those there are read, not skipped (a skip decodes them
    // as well). Past the bound it is given up before anything is decoded.
    std::vector<bool> read_from(header->folders.size(), false);
    for (std::size_t i = 0; i < members; ++i) {
        const seven_zip_member& m = header->members[i];
        if (!m.has_data)
            continue;
        if (m.link)
            read_from[m.folder] = true;
        if (seven_zip_names_diz(m)) {
            if (!within(seven_zip_cost_to(*header, i, limit), header_decoded))
                return std::nullopt;
            read_from[m.folder] = true;
            break;
        }
    }
    std::unique_ptr<window> w = file_window(fd, file_size);
    archive_reader reader;
    if (!open_kind(reader, *w, archive_kind::seven_zip))
        return std::nullopt;
    for (std::size_t i = 0; i < members; ++i) {
        // libarchive reads a link's target as it passes the link.
        const seven_zip_member& m = header->members[i];
        if (m.link && !within(seven_zip_cost_to(*header, i, m.size), header_decoded))
            return std::nullopt;
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.get(), &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return std::nullopt;
        if (archive_entry_filetype(entry) == AE_IFREG && names_diz(archive_entry_pathname(entry))) {
            if (!seven_zip_names_diz(m) || !within(seven_zip_cost_to(*header, i, limit), header_decoded))
                return std::nullopt;
            return member_data(reader.get(), entry, limit);
        }
        if (m.has_data && read_from[m.folder] && !m.link && !pass_member_data(reader.get(), decoded))
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> other_diz(int fd, std::uint64_t file_size, archive_kind kind, std::size_t limit)
{
    if (kind == archive_kind::seven_zip)
        return seven_zip_diz(fd, file_size, limit);
    bool solid = false;
    if (kind == archive_kind::rar) {
        std::string first;
        solid = !read_bytes(fd, 0, static_cast<std::size_t>(std::min<std::uint64_t>(rar_start_size, file_size)),
                            first) ||
                rar_solid(first);
    }
    std::unique_ptr<window> w = file_window(fd, file_size);
    archive_reader reader;
    if (!open_kind(reader, *w, kind))
        return std::nullopt;
    std::uint64_t decoded = 0;
    for (std::size_t i = 0; i < members_looked_at; ++i) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.get(), &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return std::nullopt;
        if (archive_entry_filetype(entry) == AE_IFREG && names_diz(archive_entry_pathname(entry))) {
            if (decoded > most_work - limit)
                return std::nullopt;
            return member_data(reader.get(), entry, limit);
        }
        if (solid && !pass_member_data(reader.get(), decoded))
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace lumbra::host::posix
