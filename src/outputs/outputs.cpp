#include "outputs/outputs.h"

#include <cstring>
#include <memory>
#include <vector>

#include "console/host.h"
#include "listing/walk_events.h"
#include "outputs/channel.h"
#include "outputs/charset.h"
#include "outputs/formats.h"
#include "outputs/writers.h"
#include "run/end_run.h"
#include "run/settings.h"

namespace lumbra {

namespace {

struct output_in_effect {
    const char* kind;  // "ZIP", "JSON", "HTML", "feed"
    std::string dos_path;
    std::unique_ptr<output_writer> writer;
    std::unique_ptr<board_text> charset;  // for a writer that hears the walk
    bool finished = false;                // what its finish() gave
};

using namespace output_channel;

// The most of a copied text held for the outputs at a time: a banner or
// advert of any size costs no more than this.
constexpr std::size_t copied_piece = 32 * 1024;

// Where a piece of copied text held may end: after its last line end;
// without one, before an escape sequence that may run on past it, or
// before a character whose UTF-8 bytes may run on.
std::size_t piece_end(std::string_view held)
{
    std::size_t line_end = held.rfind('\n');
    if (line_end != std::string_view::npos)
        return line_end + 1;
    constexpr std::size_t longest_sequence = 64;
    std::size_t escape = held.rfind('\x1b');
    if (escape != std::string_view::npos && escape > 0 && held.size() - escape <= longest_sequence)
        return escape;
    constexpr unsigned char continuation_mask = 0xC0, continuation = 0x80, lead = 0xC0;
    std::size_t end = held.size();
    while (end > 0 && (static_cast<unsigned char>(held[end - 1]) & continuation_mask) == continuation)
        --end;
    if (end > 0 && static_cast<unsigned char>(held[end - 1]) >= lead)
        --end;
    return end > 0 ? end : held.size();
}

// The outputs that hear the walk, as one writer of its events: each event
// packed once and handed to every output's channel.
class run_outputs final : public walk_writer {
public:
    std::vector<output_in_effect> outputs;
    zip_writer* zip = nullptr;
    // Each output's finish() under way, in the order of outputs: the files
    // are stored on disk side by side, and beside the listing.
    std::vector<std::unique_ptr<host::side_task>> finishing;

    // The writers that hear the walk on their channels (the ZIP hears the
    // listing's bytes instead): the feed, which writes out 50 entries of
    // all it hears, shares the JSON's thread and its texts when there is
    // one; the page has a thread of its own.
    void listen()
    {
        output_in_effect* json = nullptr;
        for (auto& o : outputs) {
            if (!o.charset)
                continue;
            if (std::strcmp(o.kind, "JSON") == 0)
                json = &o;
            else if (std::strcmp(o.kind, "feed") == 0 && json)
                continue;
            else
                channels_.push_back(std::make_unique<writer_channel>(std::vector{o.writer.get()}, std::move(o.charset)));
        }
        if (!json)
            return;
        std::vector<output_writer*> writers{json->writer.get()};
        for (auto& o : outputs)
            if (o.charset && std::strcmp(o.kind, "feed") == 0)
                writers.push_back(o.writer.get());
        channels_.push_back(std::make_unique<writer_channel>(std::move(writers), std::move(json->charset)));
    }
    bool listened() const { return !channels_.empty(); }

    walk_interest interest() const override
    {
        // Only the JSON lists the described files that are gone.
        return {true, !run_settings.json_file.empty()};
    }

    void run_start(const run_start_event& run) override
    {
        record_writer w(pending_);
        w.kind(record::run_start);
        w.time(run.started);
        w.text(run.date_line);
        w.number<char>(run.has_advert);
        pass_on();
    }

    void section_start(const section_start_event& section) override
    {
        section_path_.assign(section.path);
        record_writer w(pending_);
        w.kind(record::section_start);
        w.text(section.path);
        w.text(section.heading);
        w.number<char>(section.has_banner);
        pass_on();
    }

    // The lines are held and passed on in pieces of a bounded size.
    void copied_text(std::string_view line) override
    {
        held_.append(line);
        if (held_.size() >= copied_piece) {
            std::size_t end = piece_end(held_);
            pass_copied(std::string_view(held_).substr(0, end));
            held_.erase(0, end);
        }
    }

    void copied_end() override
    {
        if (!held_.empty())
            pass_copied(held_);
        held_.clear();
        record_writer(pending_).kind(record::copied_end);
        pass_on();
    }

    void entry(const entry_event& e) override
    {
        // An entry's path is almost always its section's and one name
        // more: only that name is packed, and the records stay small.
        std::string_view path = e.path;
        bool in_section = true;
        if (!section_path_.empty()) {
            in_section = path.size() > section_path_.size() && path.starts_with(section_path_) &&
                         path[section_path_.size()] == '/';
            if (in_section)
                path.remove_prefix(section_path_.size() + 1);
        }
        char flags = static_cast<char>((e.directory ? entry_directory : 0) | (e.description ? entry_described : 0) |
                                       (in_section ? entry_in_section : 0));
        record_writer w(pending_);
        w.kind(record::entry);
        w.number(flags);
        w.text(e.name);
        w.text(path);
        w.number(e.size);
        w.time(e.modified);
        w.number(e.date);
        w.number(e.time);
        if (e.description)
            w.text(*e.description);
        w.number(static_cast<std::uint32_t>(e.more.size()));
        for (std::string_view line : e.more)
            w.text(line);
        pass_on();
    }

    void section_end(const section_end_event& section) override
    {
        record_writer w(pending_);
        w.kind(record::section_end);
        w.number(static_cast<std::uint32_t>(section.offline.size()));
        for (std::string_view name : section.offline)
            w.text(name);
        pass_on();
    }

    void folder_done(std::string_view path) override
    {
        record_writer w(pending_);
        w.kind(record::folder_done);
        w.text(path);
        pass_on();
    }

    void walk_end(const walk_end_event&) override
    {
        record_writer(pending_).kind(record::walk_end);
        send();
    }

    // Every event told; throws again what a worker met.
    void drain()
    {
        for (auto& c : channels_)
            c->drain();
    }
    // A run that failed: the workers stop before their writers go.
    void stop()
    {
        for (auto& c : channels_)
            c->stop();
    }

private:
    void pass_copied(std::string_view piece)
    {
        record_writer w(pending_);
        w.kind(record::copied_text);
        w.text(piece);
        pass_on();
    }

    void pass_on()
    {
        if (pending_.size() >= piece_size)
            send();
    }

    void send()
    {
        auto piece = pieces_.share(std::move(pending_));
        pending_ = pieces_.take();
        pending_.reserve(piece_size + piece_size / 4);
        for (auto& c : channels_)
            c->put(piece);
    }

    host::shared_pieces pieces_;
    std::string pending_;
    std::string section_path_;  // of the latest section_start
    std::string held_;          // copied text not yet passed on
    std::vector<std::unique_ptr<writer_channel>> channels_;
};


std::unique_ptr<run_outputs> outputs_in_effect;

[[noreturn]] void output_failed(const char* verb, const char* kind, const std::string& path)
{
    host::err_print("Could not %s %s file '%s'\n", verb, kind, path.c_str());
    end_run(1);
}

}  // namespace

bool outputs_wanted()
{
    const settings& s = run_settings;
    return s.zip_output || !s.json_file.empty() || !s.html_file.empty() || !s.feed_file.empty();
}

void check_output_words()
{
    if (!run_settings.feed_file.empty() && run_settings.url_base.empty()) {
        host::err_write("Option word '/feed=' needs '/url='\n");
        end_run(1);
    }
}

std::string zip_path() { return zip_path_of(run_settings.dest_file.view()); }

walk_writer* open_outputs()
{
    settings& s = run_settings;
    if (!outputs_wanted())
        return nullptr;
    outputs_in_effect = std::make_unique<run_outputs>();
    run_outputs& run = *outputs_in_effect;
    if (s.zip_output) {
        std::string path = zip_path();
        host::text_stream stream = host::open_output(path.c_str(), s.run_start);
        if (!stream)
            output_failed("open", "ZIP", path);
        auto zip = make_zip_writer(std::move(stream), std::string(last_name_of(s.dest_file.view())), s.run_start);
        run.zip = zip.get();
        run.outputs.push_back({"ZIP", path, std::move(zip), nullptr});
    }
    // The converter of each writer that hears the walk is part of what it
    // needs to be opened: the host may have none to give (no descriptor
    // left for its tables), and then that file cannot be written.
    std::string charset(s.charset.view());
    if (!s.json_file.empty()) {
        std::string path(s.json_file.view());
        auto converter = board_text::open(charset);
        host::text_stream stream = converter ? host::open_output(path.c_str(), s.run_start) : nullptr;
        if (!stream)
            output_failed("open", "JSON", path);
        run.outputs.push_back({"JSON", path, make_json_writer(std::move(stream)), std::move(converter)});
    }
    if (!s.html_file.empty()) {
        std::string path(s.html_file.view());
        auto converter = board_text::open(charset);
        host::text_stream stream = converter ? host::open_output(path.c_str(), s.run_start) : nullptr;
        if (!stream)
            output_failed("open", "HTML", path);
        auto html = make_html_writer(std::move(stream), path.c_str());
        if (!html)
            output_failed("open", "HTML", path);
        run.outputs.push_back({"HTML", path, std::move(html), std::move(converter)});
    }
    if (!s.feed_file.empty()) {
        std::string path(s.feed_file.view());
        auto converter = board_text::open(charset);
        host::text_stream stream = converter ? host::open_output(path.c_str(), s.run_start) : nullptr;
        if (!stream)
            output_failed("open", "feed", path);
        run.outputs.push_back({"feed", path, make_feed_writer(std::move(stream)), std::move(converter)});
    }
    if (run.zip)
        s.listing->tee_to(run.zip);
    run.listen();
    // The ZIP alone hears the listing's bytes, and no event.
    return run.listened() ? &run : nullptr;
}

void complete_outputs()
{
    if (!outputs_in_effect)
        return;
    run_outputs& run = *outputs_in_effect;
    run.drain();
    for (output_in_effect& o : run.outputs) {
        if (!o.writer->complete())
            output_failed("write", o.kind, o.dos_path);
        run.finishing.push_back(std::make_unique<host::side_task>([&o] { o.finished = o.writer->finish(); }));
    }
}

void finish_outputs()
{
    if (!outputs_in_effect)
        return;
    run_outputs& run = *outputs_in_effect;
    for (std::size_t i = 0; i < run.outputs.size(); ++i) {
        run.finishing[i]->wait();
        if (!run.outputs[i].finished)
            output_failed("write", run.outputs[i].kind, run.outputs[i].dos_path);
    }
    run.finishing.clear();
}

void publish_outputs()
{
    if (!outputs_in_effect)
        return;
    auto& list = outputs_in_effect->outputs;
    for (std::size_t i = 0; i < list.size(); ++i) {
        output_in_effect& o = list[i];
        bool ok = o.writer->publish();
        std::unique_ptr<output_writer> done = std::move(o.writer);
        if (!ok)
            output_failed("write", o.kind, o.dos_path);
    }
    outputs_in_effect.reset();
}

void discard_outputs()
{
    if (!outputs_in_effect)
        return;
    if (run_settings.listing)
        run_settings.listing->tee_to(nullptr);
    outputs_in_effect->stop();
    // Whatever is being stored ends before its file is taken back.
    outputs_in_effect->finishing.clear();
    for (output_in_effect& o : outputs_in_effect->outputs)
        if (o.writer)
            o.writer->discard();
    outputs_in_effect.reset();
}

}  // namespace lumbra
