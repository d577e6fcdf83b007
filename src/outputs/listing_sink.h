// What the walk tells every output besides the text listing: the start of
// the run with its advert, each section with its banner, each entry line,
// the end of each section and of the walk. The text listing is written by the walk itself;
// a sink only hears what was written there, so every output holds the same
// sections and entries in the same order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/host.h"

namespace lumbra {

struct run_start_event {
    host::wall_time started;
    // The listing's date line without its line end ("" when it has none).
    std::string_view date_line;
    // An advert is copied to the listing's top: copied_text brings it.
    bool has_advert = false;
};

struct section_start_event {
    // The folder relative to the root, "/" between names, as spelled on
    // the host ("" for the root).
    std::string_view path;
    // The path that the section's heading shows.
    std::string_view heading;
    // A banner is copied into the section: copied_text brings it.
    bool has_banner = false;
};

struct entry_event {
    std::string_view name;  // as the listing shows it
    std::string_view path;  // relative to the root, as spelled on the host
    bool directory = false;
    std::int64_t size = 0;  // files only
    host::wall_time modified;
    std::uint16_t date = 0, time = 0;  // the listing's date and time words
    std::optional<std::string_view> description;
    std::span<const std::string_view> more;  // continuation lines
};

class listing_sink {
public:
    virtual ~listing_sink() = default;
    virtual void run_start(const run_start_event& run) = 0;
    virtual void section_start(const section_start_event& section) = 0;
    // A piece of the text copied into the listing with the run's start (the
    // advert) or a section's (its banner), which may be of any size. Pieces
    // end after a line end where they can, so no character is split.
    virtual void copied_text(std::string_view piece) = 0;
    // The end of that text.
    virtual void copied_end() = 0;
    virtual void entry(const entry_event& entry) = 0;
    // The names the folder's descriptions file describes that the folder
    // no longer holds, in the file's order (told only when the JSON listens).
    virtual void section_end(std::span<const std::string_view> offline) = 0;
    // The walk has left a listed folder and everything below it.
    virtual void folder_done(std::string_view path) = 0;
    virtual void walk_end() = 0;
};

}  // namespace lumbra
