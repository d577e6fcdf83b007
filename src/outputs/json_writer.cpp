// The listing as a JSON document, written as the walk goes: one area per
// section, one entry per entry line, so memory stays flat however large
// the tree.
#include <cstdlib>
#include <cstring>

#include "outputs/formats.h"
#include "outputs/writers.h"
#include "run/settings.h"

namespace lumbra {

namespace {

// Builds the JSON text by appending to out_, with no tree of values, so calls must follow the
// walk: run_start, then for each section section_start, any banner text, its entries and
// section_end, and last walk_end. Each call leaves the text open just where the next one continues
// it. The counters decide where commas go and supply the totals. After the walk, complete() hands
// over the remaining text, then finish() and publish() pass the stream's own result back.
constexpr const char* generator = "lumbra2 " LUMBRA2_VERSION;
// Written out whenever this much is waiting.
constexpr std::size_t write_piece = 64 * 1024;

const char* json_bool(bool b) { return b ? "true" : "false"; }

class json_file final : public output_writer {
public:
    explicit json_file(host::text_stream stream) : stream_(std::move(stream)) {}

    void run_start(const shown_run& run) override
    {
        const settings& s = run_settings;
        out_ += "{\"generator\": ";
        append_json_string(out_, generator);
        out_ += ", \"generated\": ";
        append_json_string(out_, run.generated);
        out_ += ",\n \"caller\": {\"access\": " + std::to_string(s.max_access) +
                ", \"privilege\": " + std::to_string(s.max_priv) + ", \"groups\": [";
        put_groups();
        out_ += "], \"passworded\": ";
        out_ += json_bool(s.pass_dirs);
        out_ += ", \"hidden_files\": ";
        out_ += json_bool(s.hidden_files);
        out_ += ", \"hidden_dirs\": ";
        out_ += json_bool(s.hidden_dirs);
        out_ += "},\n \"new_within_days\": ";
        // Zero days is written as null, not as the number 0.
        out_ += s.new_days ? std::to_string(s.new_days) : "null";
        out_ += ",\n \"areas\": [";
    }

    void section_start(const shown_section& section) override
    {
        // The comma goes before every area but the first, since nobody knows here whether another
        // will follow.
        out_ += areas_ == 0 ? "\n" : ",\n";
        ++areas_;
        out_ += "  {\"path\": ";
        append_json_string(out_, section.path);
        out_ += ", \"heading\": ";
        append_json_string(out_, section.heading);
        out_ += ", \"banner\": ";
        // Both counts are per section: entries_ drives the comma before an entry, section_files_
        // decides whether the area counts in the totals.
        entries_ = 0;
        section_files_ = 0;
        // With a banner the string is left open after its quote: copied_text fills it, and
        // copied_end closes it and opens the entries.
        if (section.has_banner) {
            out_ += '"';
            in_banner_ = true;
            return;
        }
        out_ += "null, \"entries\": [";
    }

    // The banner's text, written as it comes; an advert has no place here.
    void copied_text(std::string_view piece) override
    {
        // An advert comes before any section, so the flag is still false and its text is dropped.
        if (in_banner_) {
            append_json_escaped(out_, piece);
            pass_on();
        }
    }

    void copied_end() override
    {
        // An advert ends with this call too; without the check it would put a stray quote into the
        // document.
        if (in_banner_)
            out_ += "\", \"entries\": [";
        in_banner_ = false;
    }

    void entry(const shown_entry& e) override
    {
        out_ += entries_ == 0 ? "\n" : ",\n";
        ++entries_;
        out_ += "   {\"name\": ";
        append_json_string(out_, e.name);
        out_ += ", \"path\": ";
        append_json_string(out_, e.path);
        if (e.event->directory) {
            out_ += ", \"type\": \"directory\"";
        } else {
            out_ += ", \"type\": \"file\", \"size\": ";
            out_ += std::to_string(e.event->size);
            ++section_files_;
            bytes_ += static_cast<std::uint64_t>(e.event->size);
        }
        out_ += ", \"modified\": ";
        append_json_string(out_, e.modified);
        out_ += ", \"description\": ";
        // Null means no description, which keeps it apart from one that is present but empty.
        if (e.has_description)
            append_json_string(out_, e.description);
        else
            out_ += "null";
        out_ += ", \"more\": [";
        for (std::size_t i = 0; i < e.more.size(); ++i) {
            if (i)
                out_ += ", ";
            append_json_string(out_, e.more[i]);
        }
        out_ += "]}";
        pass_on();
    }

    void section_end(const shown_section_end& end) override
    {
        // With no entries the bracket closes on the same line, giving "entries": [].
        out_ += entries_ == 0 ? "], \"offline\": [" : "\n  ], \"offline\": [";
        for (std::size_t i = 0; i < end.offline.size(); ++i) {
            if (i)
                out_ += ", ";
            append_json_string(out_, end.offline[i]);
        }
        out_ += "]}";
        // An area without files still stands in the document but not in the totals: sections with
        // 2, 0 and 5 files give 7 files and 2 areas.
        if (section_files_ > 0) {
            files_ += section_files_;
            ++listed_areas_;
        }
        pass_on();
    }

    void walk_end() override
    {
        out_ += areas_ == 0 ? "],\n" : "\n ],\n";
        out_ += " \"totals\": {\"files\": " + std::to_string(files_) + ", \"bytes\": " + std::to_string(bytes_) +
                ", \"areas\": " + std::to_string(listed_areas_) + "}}\n";
    }

    bool complete() override
    {
        // walk_end passes nothing on, so the end of the document always goes out here, however
        // short.
        stream_->write(out_);
        out_.clear();
        stream_->write_back();
        return true;
    }

    bool finish() override { return stream_->finish(); }

    bool publish() override { return stream_->publish(); }
    void discard() override { stream_->discard(); }

private:
    // The groups of the run, from its list (", 3, 7,").
    void put_groups()
    {
        const char* p = run_settings.group_list.c_str();
        bool first = true;
        // ", 3, 7," comes out as "3, 7": separators are skipped and each number is written anew.
        while (*p) {
            if (*p == ',' || *p == ' ') {
                ++p;
                continue;
            }
            char* end = nullptr;
            long n = std::strtol(p, &end, 10);
            // No number starts here, so step over one character; otherwise the loop would stay on
            // it for ever.
            if (end == p) {
                ++p;
                continue;
            }
            if (!first)
                out_ += ", ";
            first = false;
            out_ += std::to_string(n);
            p = end;
        }
    }

    void pass_on()
    {
        // A threshold, not a cap: 60 KiB waiting plus a 10 KiB entry goes out as one write of 70
        // KiB.
        if (out_.size() >= write_piece) {
            stream_->write(out_);
            out_.clear();
        }
    }

    host::text_stream stream_;
    std::string out_;
    // areas_ counts every section, for the commas; listed_areas_ below counts only those with
    // files, for the totals.
    std::uint64_t areas_ = 0, entries_ = 0;
    std::uint64_t files_ = 0, bytes_ = 0, listed_areas_ = 0, section_files_ = 0;
    bool in_banner_ = false;
};

}  // namespace

std::unique_ptr<output_writer> make_json_writer(host::text_stream stream)
{
    return std::make_unique<json_file>(std::move(stream));
}

}  // namespace lumbra
