#include "outputs/outputs.h"

#include <memory>
#include <vector>

#include "console/host.h"
#include "outputs/charset.h"
#include "outputs/formats.h"
#include "outputs/listing_sink.h"
#include "outputs/writers.h"
#include "run/settings.h"

namespace lumbra {

namespace {

struct open_output {
    const char* kind;  // "ZIP", "JSON", "HTML"
    std::string dos_path;
    std::unique_ptr<output_writer> writer;
};

// Hears the walk once and tells each writer, with every name and text
// turned into UTF-8 once for all of them.
class run_outputs final : public listing_sink {
public:
    explicit run_outputs(std::unique_ptr<board_text> charset) : charset_(std::move(charset)) {}

    std::vector<open_output> outputs;
    zip_writer* zip = nullptr;

    void run_start(const run_start_event& run) override
    {
        shown_run shown{run, iso_time_text(host::local_stamp_of(run.started)), {}, {}, run.advert != nullptr};
        charset_->text(run.date_line, shown.date_line);
        if (run.advert)
            charset_->text(*run.advert, shown.advert);
        for (auto& o : listeners())
            o->run_start(shown);
    }

    void section_start(const section_start_event& section) override
    {
        shown_section shown{section, {}, {}, {}, section.banner != nullptr};
        charset_->path(section.path, shown.path);
        charset_->text(section.heading, shown.heading);
        if (section.banner)
            charset_->text(*section.banner, shown.banner);
        for (auto& o : listeners())
            o->section_start(shown);
    }

    void entry(const entry_event& e) override
    {
        shown_entry& shown = entry_;
        shown.event = &e;
        shown.name.clear();
        shown.path.clear();
        shown.description.clear();
        charset_->name(e.name, shown.name);
        charset_->path(e.path, shown.path);
        shown.modified = iso_time_text(host::local_stamp_of(e.modified));
        shown.has_description = e.description.has_value();
        if (e.description)
            charset_->text(*e.description, shown.description);
        shown.more.resize(e.more.size());
        for (std::size_t i = 0; i < e.more.size(); ++i) {
            shown.more[i].clear();
            charset_->text(e.more[i], shown.more[i]);
        }
        for (auto& o : listeners())
            o->entry(shown);
    }

    void section_end() override
    {
        for (auto& o : listeners())
            o->section_end();
    }

    void folder_done(std::string_view path) override
    {
        for (auto& o : listeners())
            o->folder_done(path);
    }

    void walk_end() override
    {
        for (auto& o : listeners())
            o->walk_end();
    }

private:
    // The writers that hear the walk (the ZIP hears the listing's bytes).
    std::vector<output_writer*>& listeners()
    {
        if (listeners_.empty())
            for (auto& o : outputs)
                if (o.writer.get() != zip)
                    listeners_.push_back(o.writer.get());
        return listeners_;
    }

    std::unique_ptr<board_text> charset_;
    std::vector<output_writer*> listeners_;
    // Kept from entry to entry, so its strings keep their room.
    shown_entry entry_;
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
    return s.zip_output || !s.json_file.empty() || !s.html_file.empty();
}

std::string zip_path() { return zip_path_of(run_settings.dest_file.view()); }

void open_outputs()
{
    settings& s = run_settings;
    if (!outputs_wanted())
        return;
    auto charset = board_text::open(s.charset.view());
    if (!charset) {
        host::err_write("Value of option word '/charset=' must be cp437, cp850, cp1252, latin1 or utf-8\n");
        end_run(1);
    }
    outputs_in_effect = std::make_unique<run_outputs>(std::move(charset));
    run_outputs& run = *outputs_in_effect;
    if (s.zip_output) {
        std::string path = zip_path();
        host::text_stream stream = host::open_output(path.c_str());
        if (!stream)
            output_failed("open", "ZIP", path);
        auto zip = make_zip_writer(std::move(stream), path.c_str(), std::string(last_name_of(s.dest_file.view())),
                                   s.run_start);
        if (!zip)
            output_failed("open", "ZIP", path);
        run.zip = zip.get();
        run.outputs.push_back({"ZIP", path, std::move(zip)});
    }
    if (!s.json_file.empty()) {
        std::string path(s.json_file.view());
        host::text_stream stream = host::open_output(path.c_str());
        if (!stream)
            output_failed("open", "JSON", path);
        run.outputs.push_back({"JSON", path, make_json_writer(std::move(stream))});
    }
    if (!s.html_file.empty()) {
        std::string path(s.html_file.view());
        host::text_stream stream = host::open_output(path.c_str());
        if (!stream)
            output_failed("open", "HTML", path);
        auto html = make_html_writer(std::move(stream), path.c_str());
        if (!html)
            output_failed("open", "HTML", path);
        run.outputs.push_back({"HTML", path, std::move(html)});
    }
    if (run.zip)
        s.listing->tee_to(run.zip);
    s.outputs = &run;
}

void publish_outputs()
{
    if (!outputs_in_effect)
        return;
    run_settings.outputs = nullptr;
    auto& list = outputs_in_effect->outputs;
    for (std::size_t i = 0; i < list.size(); ++i) {
        open_output& o = list[i];
        bool ok = o.writer->finish();
        std::unique_ptr<output_writer> done = std::move(o.writer);
        if (!ok)
            output_failed("write", o.kind, o.dos_path);
    }
    outputs_in_effect.reset();
}

void discard_outputs()
{
    run_settings.outputs = nullptr;
    if (!outputs_in_effect)
        return;
    if (run_settings.listing)
        run_settings.listing->tee_to(nullptr);
    for (open_output& o : outputs_in_effect->outputs)
        if (o.writer)
            o.writer->discard();
    outputs_in_effect.reset();
}

}  // namespace lumbra
