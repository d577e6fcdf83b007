// The writers of the outputs, as the run's outputs drive them: each hears
// the walk's events with the names and texts already in UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/host.h"
#include "listing/walk_events.h"

namespace lumbra {

struct shown_run {
    const run_start_event& event;
    std::string generated;  // the start as an ISO time
    std::string date_line;  // converted
    std::string title;        // /title= converted, or "File areas"
    bool has_advert = false;  // copied_text brings it
};

struct shown_section {
    const section_start_event& event;
    std::string path, heading;  // converted
    bool has_banner = false;    // copied_text brings it
};

struct shown_section_end {
    std::vector<std::string> offline;  // converted as names are
};

struct shown_entry {
    const entry_event* event = nullptr;
    std::string name, path, modified, description;  // converted; modified as an ISO time
    bool has_description = false;
    std::vector<std::string> more;
};

class output_writer {
public:
    virtual ~output_writer() = default;
    virtual void run_start(const shown_run&) {}
    virtual void section_start(const shown_section&) {}
    // A piece of the advert or banner, converted, after run_start or
    // section_start; copied_end after the last.
    virtual void copied_text(std::string_view) {}
    virtual void copied_end() {}
    virtual void entry(const shown_entry&) {}
    // True when entry() would do nothing with this entry but count it
    // (which it then does here): its texts are not made for it.
    virtual bool skips(const entry_event&) { return false; }
    // False when entry() has no use for this entry's path converted: it is
    // not made for it.
    virtual bool shows_path(const entry_event&) const { return true; }
    virtual void section_end(const shown_section_end&) {}
    virtual void folder_done(std::string_view) {}
    virtual void walk_end() {}
    // Writes what is left and has the host start storing it, publishing
    // nothing; false when the document cannot be made whole.
    virtual bool complete() = 0;
    // After complete(): stored on disk and closed, publishing nothing yet;
    // false when anything failed.
    virtual bool finish() = 0;
    // After finish(): the file takes its destination's place.
    virtual bool publish() = 0;
    // Publishes nothing, finished or not.
    virtual void discard() = 0;
};

// Each takes its open stream; null when a scratch file it needs cannot be made.
std::unique_ptr<output_writer> make_json_writer(host::text_stream stream);
std::unique_ptr<output_writer> make_html_writer(host::text_stream stream, const char* dos_path);
std::unique_ptr<output_writer> make_feed_writer(host::text_stream stream);
// The ZIP writer hears the listing's bytes rather than the walk.
class zip_writer : public output_writer, public host::byte_sink {};
std::unique_ptr<zip_writer> make_zip_writer(host::text_stream stream, std::string member_name, host::wall_time started);

}  // namespace lumbra
