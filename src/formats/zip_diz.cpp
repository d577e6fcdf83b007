/*
 * Extracts the start of a FILE_ID.DIZ from a ZIP archive, by one path for the PKZIP 1.x methods
 * and another for stored and deflated data. Both check that the member's data fits before
 * data_end, bound how much is read and expanded, and compare the CRC when the whole member is
 * decoded. The older path takes sizes and CRC from the directory, while the plain path prefers the
 * local header and can decline the member so that another reader gets it.
 */
#include "formats/zip_diz.h"

#include <algorithm>
#include <utility>

#include "run/names.h"

#include "formats/member_read.h"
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

// The local header serves only to find where the data starts; method, flags, sizes and CRC come
// from the directory entry.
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
    // start is tested against room first, so that room - *start cannot wrap.
    if (!start || *start > room || entry.compressed_size > room - *start)
        return std::nullopt;
    // Caps the read whatever size is declared: a limit of 4096 reads at most 65536 + 32768 = 98304
    // bytes.
    const auto data_size = std::min<std::uint64_t>(entry.compressed_size, zip_data_read(limit));
    auto data = read_exactly(read, entry.local_offset + *start, static_cast<std::size_t>(data_size));
    if (!data)
        return std::nullopt;

    // The CRC covers the full member, so a prefix cut at limit is returned without that check.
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

// Returning taken as false leaves the member to another reader; taken as true with no bytes is a
// final refusal.
zip_plain_read zip_plain_member(const zip_read& read, const zip_found_diz& found, std::uint64_t held_at,
                                std::size_t limit, const zip_inflate& inflate)
{
    const zip_entry& entry = found.entry;
    constexpr std::string_view diz_name = "file_id.diz";
    // The header and, when it is that long, its name, in one read.
    const std::string head = read(entry.local_offset, zip_local_size + diz_name.size());
    std::optional<zip_local> local = zip_local_header(head);
    if (!local)
        return {true, std::nullopt};
    // With this flag the local header's sizes and CRC are not used; the directory's stand in for
    // them below.
    const bool described_after = (entry.flags & zip_sizes_after_data) != 0;
    if (local->method != entry.method || !zip_plain_method(local->method) ||
        (!described_after && ((local->flags & zip_sizes_after_data) || local->compressed_size == zip64_value ||
                              local->size == zip64_value)))
        return {false, std::nullopt};
    // The member is read as its local header names and flags it.
    if ((local->flags & zip_encrypted) || local->name_length != diz_name.size() ||
        !equal_folded(std::string_view(head).substr(zip_local_size), diz_name))
        return {true, std::nullopt};
    if (described_after && (entry.compressed_size >= zip64_value || entry.size >= zip64_value))
        return {true, std::nullopt};
    const std::uint64_t compressed = described_after ? entry.compressed_size : local->compressed_size;
    const std::uint64_t size = described_after ? entry.size : local->size;
    const std::uint32_t crc = described_after ? entry.crc : local->crc;

    // Its data lies past the header and before the directory; a whole
    // member must lie there whole.
    const std::uint64_t room = found.data_end - entry.local_offset;
    const bool whole = size <= limit;
    // A member longer than limit may run past the room, since only its beginning is wanted; held
    // is then cut to what is there.
    if (local->data_start > room || (whole && compressed > room - local->data_start))
        return {true, std::nullopt};
    const std::uint64_t held = std::min(compressed, room - local->data_start);
    auto intact = [&](std::string_view bytes) { return bytes.size() == size && zip_crc32(bytes) == crc; };
    if (local->method == zip_stored) {
        // Stored data is not compressed, so its two sizes have to agree.
        if (whole && compressed != size)
            return {true, std::nullopt};
        auto take = [](std::string_view data, std::size_t count) -> std::optional<std::string> {
            if (data.size() < count)
                return std::nullopt;
            return std::string(data.substr(0, count));
        };
        return {true, member_bytes(read, entry.local_offset + local->data_start, held, size, limit, limit, take, intact)};
    }
    // Bytes at hand cost little to expand whole, and a damaged member
    // then gives no text however long it is.
    const std::uint64_t data_at = entry.local_offset + local->data_start;
    // True when the data starts within the bytes already in memory and the whole of it lies before
    // data_end.
    const bool at_hand = data_at >= held_at && compressed <= room - local->data_start;
    // The extra byte exposes a stream longer than declared: for a size of 500, inflate may give
    // 501, and a result of 501 bytes then fails the size check in intact. A longer member is
    // expanded to the checked size if at hand, else just to limit.
    const std::size_t count = whole ? static_cast<std::size_t>(size) + 1 : at_hand ? zip_checked_size : limit;
    const std::size_t most_read = at_hand ? static_cast<std::size_t>(compressed) : zip_data_read(limit);
    auto expand = [&](std::string_view data, std::size_t) -> std::optional<std::string> {
        std::optional<zip_inflated> out = inflate(data, count);
        // A stream that ended has to match size and CRC. One that did not end passes only for a
        // member longer than limit, and only with at least limit bytes to show.
        if (!out || (out->ended && !intact(out->bytes)) || (!out->ended && (whole || out->bytes.size() < limit)))
            return std::nullopt;
        // Up to 256 KiB may have been expanded for the check, but the caller asked for limit
        // bytes.
        out->bytes.resize(std::min(out->bytes.size(), limit));
        return std::move(out->bytes);
    };
    // Checked as it is expanded, where its stream ends.
    auto checked = [](std::string_view) { return true; };
    std::optional<std::string> bytes = member_bytes(read, data_at, held, size, limit, most_read, expand, checked);
    return {true, std::move(bytes)};
}

}  // namespace lumbra
