#include "console/zip_diz.h"

#include <algorithm>

#include "console/zip_format.h"
#include "console/zip_implode.h"
#include "console/zip_shrink.h"

namespace lumbra {

std::optional<std::string> zip_legacy_diz(const zip_read& read, std::uint64_t file_size, std::size_t limit)
{
    // Exactly count bytes from offset, or none.
    auto read_exactly = [&](std::uint64_t offset, std::size_t count) -> std::optional<std::string> {
        std::string bytes = read(offset, count);
        if (bytes.size() != count)
            return std::nullopt;
        return bytes;
    };

    const std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, zip_end_size + zip_longest_comment));
    auto tail = read_exactly(file_size - tail_size, tail_size);
    if (!tail)
        return std::nullopt;
    auto where = zip_find_directory(*tail, file_size);
    if (!where)
        return std::nullopt;
    auto directory =
        read_exactly(where->offset, static_cast<std::size_t>(std::min<std::uint64_t>(where->size, zip_directory_read)));
    if (!directory)
        return std::nullopt;
    auto entry = zip_find_diz(*directory, file_size);
    if (!entry || entry->method < zip_shrunk || entry->method > zip_imploded)
        return std::nullopt;

    auto local = read_exactly(entry->local_offset, zip_local_size);
    auto start = local ? zip_data_start(*local) : std::nullopt;
    if (!start || *start > file_size - entry->local_offset ||
        entry->compressed_size > file_size - entry->local_offset - *start)
        return std::nullopt;
    const auto data_size = std::min<std::uint64_t>(entry->compressed_size, zip_data_read(limit));
    auto data = read_exactly(entry->local_offset + *start, static_cast<std::size_t>(data_size));
    if (!data)
        return std::nullopt;

    const bool whole = entry->size <= limit;
    const auto size = static_cast<std::size_t>(whole ? entry->size : limit);
    std::optional<std::string> bytes;
    if (entry->method == zip_shrunk)
        bytes = unshrink(*data, size);
    else if (entry->method == zip_imploded)
        bytes = explode(*data, entry->flags, size);
    if (bytes && whole && zip_crc32(*bytes) != entry->crc)
        return std::nullopt;
    return bytes;
}

}  // namespace lumbra
