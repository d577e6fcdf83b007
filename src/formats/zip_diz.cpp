#include "formats/zip_diz.h"

#include <algorithm>

#include "formats/zip_implode.h"
#include "formats/zip_shrink.h"

namespace lumbra {

std::optional<std::string> zip_legacy_diz(const zip_read& read, std::uint64_t file_size, std::size_t limit)
{
    auto found = zip_find_diz(read, file_size);
    if (!found)
        return std::nullopt;
    return zip_legacy_member(read, *found, limit);
}

std::optional<std::string> zip_legacy_member(const zip_read& read, const zip_found_diz& found, std::size_t limit)
{
    const zip_entry& entry = found.entry;
    if (!zip_legacy_method(entry.method))
        return std::nullopt;

    // zip_find_diz holds the local header and the compressed size in front
    // of the directory; the data must be there too, past the header.
    const std::uint64_t room = found.data_end - entry.local_offset;
    auto local = read_exactly(read, entry.local_offset, zip_local_size);
    auto start = local ? zip_data_start(*local) : std::nullopt;
    if (!start || *start > room || entry.compressed_size > room - *start)
        return std::nullopt;
    const auto data_size = std::min<std::uint64_t>(entry.compressed_size, zip_data_read(limit));
    auto data = read_exactly(read, entry.local_offset + *start, static_cast<std::size_t>(data_size));
    if (!data)
        return std::nullopt;

    const bool whole = entry.size <= limit;
    const auto size = static_cast<std::size_t>(whole ? entry.size : limit);
    std::optional<std::string> bytes;
    if (entry.method == zip_shrunk)
        bytes = unshrink(*data, size);
    else if (entry.method == zip_imploded)
        bytes = explode(*data, entry.flags, size);
    if (bytes && whole && zip_crc32(*bytes) != entry.crc)
        return std::nullopt;
    return bytes;
}

}  // namespace lumbra
