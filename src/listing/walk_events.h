// The one stream of events a run's walk gives: the start of the run with
// its advert, each section with its banner, each entry, the end of each
// section and of the walk. Every output is a writer that hears them, the
// text listing among them, so every output holds the same sections and
// entries in the same order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/host.h"

namespace lumbra {

struct run_start_event {
    host::wall_time started;
    // The listing's date line without its line end ("" when it has none).
    std::string_view date_line;
    // The same as the listing writes it after the advert, line end and all.
    std::string_view date_text;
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

// What the writers of a walk listen for beyond the lines: the walk makes
// only what one of them hears.
struct walk_interest {
    // The entries' names, paths, times and descriptions apart from their lines.
    bool entry_details = false;
    // The names a descriptions file describes that its folder lacks.
    bool offline = false;
};

struct entry_event {
    // The listing's bytes for it, its continuation lines included.
    std::string_view line;
    // The rest only when entry_details is listened for.
    std::string_view name;  // as the listing shows it
    std::string_view path;  // relative to the root, as spelled on the host
    bool directory = false;
    std::int64_t size = 0;  // files only
    host::wall_time modified;
    std::uint16_t date = 0, time = 0;  // the listing's date and time words
    std::optional<std::string_view> description;
    std::span<const std::string_view> more;  // continuation lines
};

struct section_end_event {
    // The files the section listed and their bytes.
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    // The names the folder's descriptions file describes that the folder
    // no longer holds, in the file's order (when offline is listened for).
    std::span<const std::string_view> offline;
};

// The files and bytes of the sections that listed a file, and how many
// sections those were.
struct walk_totals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t directories = 0;
};

struct walk_end_event {
    walk_totals totals;
};

// One writer of the run's outputs, as it hears the walk.
class walk_writer {
public:
    virtual ~walk_writer() = default;
    virtual walk_interest interest() const { return {}; }
    virtual void run_start(const run_start_event&) {}
    // Bytes of the text listing alone: the blank lines, the mail-server
    // file and the heading line that open a section, before its start.
    virtual void listing_text(std::string_view) {}
    virtual void section_start(const section_start_event&) {}
    // A piece of the text copied into the listing with the run's start (the
    // advert) or a section's (its banner): a line as it was read.
    virtual void copied_text(std::string_view) {}
    // The end of that text.
    virtual void copied_end() {}
    virtual void entry(const entry_event&) {}
    // Told for each section that was started.
    virtual void section_end(const section_end_event&) {}
    // The walk has left a listed folder and everything below it.
    virtual void folder_done(std::string_view) {}
    virtual void walk_end(const walk_end_event&) {}
};

// The writers of a run, each told every event in turn.
class walk_writers final : public walk_writer {
public:
    void add(walk_writer& writer) { writers_.push_back(&writer); }

    walk_interest interest() const override
    {
        walk_interest all;
        for (const walk_writer* w : writers_) {
            walk_interest one = w->interest();
            all.entry_details = all.entry_details || one.entry_details;
            all.offline = all.offline || one.offline;
        }
        return all;
    }
    void run_start(const run_start_event& e) override { tell(&walk_writer::run_start, e); }
    void listing_text(std::string_view text) override { tell(&walk_writer::listing_text, text); }
    void section_start(const section_start_event& e) override { tell(&walk_writer::section_start, e); }
    void copied_text(std::string_view piece) override { tell(&walk_writer::copied_text, piece); }
    void copied_end() override { tell(&walk_writer::copied_end); }
    void entry(const entry_event& e) override { tell(&walk_writer::entry, e); }
    void section_end(const section_end_event& e) override { tell(&walk_writer::section_end, e); }
    void folder_done(std::string_view path) override { tell(&walk_writer::folder_done, path); }
    void walk_end(const walk_end_event& e) override { tell(&walk_writer::walk_end, e); }

private:
    // Tells every writer, in the order they were added.
    template <class... Event, class... Given>
    void tell(void (walk_writer::*event)(Event...), const Given&... given)
    {
        for (walk_writer* w : writers_)
            (w->*event)(given...);
    }

    std::vector<walk_writer*> writers_;
};

}  // namespace lumbra
