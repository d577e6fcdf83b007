// How the walk's events reach the writers that hear them beside the walk:
// packed as records into pieces of bytes, and each writer's channel, a
// worker thread with its own converter that unpacks them, turns names and
// texts into UTF-8 and tells its writer. Private to the outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/host.h"
#include "listing/walk_events.h"
#include "outputs/charset.h"
#include "outputs/formats.h"
#include "outputs/writers.h"
#include "run/settings.h"

namespace lumbra::output_channel {

// The walk's events, packed as records into pieces of bytes for the
// outputs' worker thread: the walk only packs them, the worker turns names
// and texts into UTF-8 and writes the documents, beside the walk.
enum class record : char {
    run_start,
    section_start,
    copied_text,
    copied_end,
    entry,
    section_end,
    folder_done,
    walk_end
};

// The flags of an entry's record. In its section: the record holds only
// the last name of its path, which follows the section's path and a "/"
// (the root's entries: the whole path, as the root's path is "").
constexpr char entry_directory = 0x01;
constexpr char entry_described = 0x02;
constexpr char entry_in_section = 0x04;

// Every channel is handed the same pieces, each made once.
constexpr std::size_t piece_size = 128 * 1024;

class record_writer {
public:
    explicit record_writer(std::string& into) : into_(into) {}
    void kind(record r) { into_ += static_cast<char>(r); }
    template <class T>
    void number(T v)
    {
        char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        into_.append(bytes, sizeof v);
    }
    void text(std::string_view t)
    {
        number(static_cast<std::uint32_t>(t.size()));
        into_.append(t);
    }
    void time(const host::wall_time& t)
    {
        number(t.seconds);
        number(t.nanoseconds);
    }

private:
    std::string& into_;
};

class record_reader {
public:
    explicit record_reader(std::string_view from) : from_(from) {}
    bool done() const { return at_ == from_.size(); }
    record kind() { return static_cast<record>(from_[at_++]); }
    template <class T>
    T number()
    {
        T v;
        std::memcpy(&v, from_.data() + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }
    std::string_view text()
    {
        auto n = number<std::uint32_t>();
        std::string_view t = from_.substr(at_, n);
        at_ += n;
        return t;
    }
    host::wall_time time()
    {
        host::wall_time t;
        t.seconds = number<std::int64_t>();
        t.nanoseconds = number<std::int64_t>();
        return t;
    }

private:
    std::string_view from_;
    std::size_t at_ = 0;
};

// The writers that hear the walk on one thread, with its own converter:
// the JSON and the HTML file are written side by side, beside the walk.
// Writers that share a channel share each entry's texts, converted once.
class writer_channel {
public:
    writer_channel(std::vector<output_writer*> writers, std::unique_ptr<board_text> charset)
        : writers_(std::move(writers)), charset_(std::move(charset)),
          worker_([this](std::string_view piece) { replay(piece); })
    {
    }

    void put(const std::shared_ptr<const std::string>& piece) { worker_.put(piece); }
    void drain() { worker_.finish(); }
    void stop() { worker_.stop(); }

private:
    void replay(std::string_view piece)
    {
        record_reader r(piece);
        while (!r.done()) {
            switch (r.kind()) {
            case record::run_start: {
                run_start_event run;
                run.started = r.time();
                run.date_line = r.text();
                run.has_advert = r.number<char>();
                tell_run_start(run);
                break;
            }
            case record::section_start: {
                section_start_event section;
                section.path = r.text();
                section_path_.assign(section.path);
                section.heading = r.text();
                section.has_banner = r.number<char>();
                tell_section_start(section);
                break;
            }
            case record::copied_text: {
                std::string_view text = r.text();
                copied_.clear();
                charset_->text(text, copied_);
                for (output_writer* w : writers_)
                    w->copied_text(copied_);
                break;
            }
            case record::copied_end:
                for (output_writer* w : writers_)
                    w->copied_end();
                break;
            case record::entry: {
                entry_event e;
                char flags = r.number<char>();
                e.name = r.text();
                e.path = r.text();
                if ((flags & entry_in_section) && !section_path_.empty()) {
                    path_.assign(section_path_);
                    path_ += '/';
                    path_.append(e.path);
                    e.path = path_;
                }
                e.directory = flags & entry_directory;
                e.size = r.number<std::int64_t>();
                e.modified = r.time();
                e.date = r.number<std::uint16_t>();
                e.time = r.number<std::uint16_t>();
                if (flags & entry_described)
                    e.description = r.text();
                more_.resize(r.number<std::uint32_t>());
                for (std::string_view& line : more_)
                    line = r.text();
                e.more = more_;
                tell_entry(e);
                break;
            }
            case record::section_end: {
                more_.resize(r.number<std::uint32_t>());
                for (std::string_view& name : more_)
                    name = r.text();
                tell_section_end(more_);
                break;
            }
            case record::folder_done: {
                std::string_view path = r.text();
                for (output_writer* w : writers_)
                    w->folder_done(path);
                break;
            }
            case record::walk_end:
                for (output_writer* w : writers_)
                    w->walk_end();
                break;
            }
        }
    }

    void tell_run_start(const run_start_event& run)
    {
        shown_run shown{run, iso_time_text(host::local_stamp_of(run.started)), {}, {}, run.has_advert};
        charset_->text(run.date_line, shown.date_line);
        if (run_settings.page_title.empty())
            shown.title = "File areas";
        else
            charset_->text(run_settings.page_title.view(), shown.title);
        for (output_writer* w : writers_)
            w->run_start(shown);
    }

    void tell_section_start(const section_start_event& section)
    {
        shown_section shown{section, {}, {}, section.has_banner};
        charset_->path(section.path, shown.path);
        charset_->text(section.heading, shown.heading);
        for (output_writer* w : writers_)
            w->section_start(shown);
    }

    void tell_section_end(std::span<const std::string_view> offline)
    {
        shown_section_end& shown = section_end_;
        shown.offline.resize(offline.size());
        for (std::size_t i = 0; i < offline.size(); ++i) {
            shown.offline[i].clear();
            charset_->name(offline[i], shown.offline[i]);
        }
        for (output_writer* w : writers_)
            w->section_end(shown);
    }

    // Each writer is asked once whether it skips the entry; its texts are
    // made when one does not.
    void tell_entry(const entry_event& e)
    {
        hearing_.clear();
        bool path_shown = false;
        for (output_writer* w : writers_) {
            if (!w->skips(e)) {
                hearing_.push_back(w);
                path_shown = path_shown || w->shows_path(e);
            }
        }
        if (hearing_.empty())
            return;
        shown_entry& shown = entry_;
        shown.event = &e;
        shown.name.clear();
        shown.path.clear();
        shown.description.clear();
        charset_->name(e.name, shown.name);
        if (path_shown)
            charset_->path(e.path, shown.path);
        shown.modified.clear();
        append_iso_time(shown.modified, host::local_stamp_of(e.modified));
        shown.has_description = e.description.has_value();
        if (e.description)
            charset_->text(*e.description, shown.description);
        shown.more.resize(e.more.size());
        for (std::size_t i = 0; i < e.more.size(); ++i) {
            shown.more[i].clear();
            charset_->text(e.more[i], shown.more[i]);
        }
        for (output_writer* w : hearing_)
            w->entry(shown);
    }

    std::vector<output_writer*> writers_;
    std::vector<output_writer*> hearing_;  // of the entry being told
    std::unique_ptr<board_text> charset_;
    // Kept from entry to entry, so its strings keep their room.
    shown_entry entry_;
    shown_section_end section_end_;
    std::vector<std::string_view> more_;
    std::string copied_;
    std::string section_path_, path_;  // the latest section's, and an entry's made from it
    // Last: it ends before what it works on goes.
    host::piece_worker worker_;
};

}  // namespace lumbra::output_channel
