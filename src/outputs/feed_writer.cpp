// The newest files of the listing as an Atom feed, for callers who follow
// the uploads: the walk's files go by one at a time and only the newest
// ones are held, so memory stays flat however large the tree.
#include <algorithm>
#include <vector>

#include "outputs/formats.h"
#include "outputs/writers.h"
#include "run/settings.h"

namespace lumbra {

namespace {

constexpr std::size_t most_entries = 50;

struct feed_entry {
    host::wall_time modified;
    std::uint64_t order = 0;  // its place in the listing
    std::string title, link, updated, summary;
    bool has_summary = false;
};

// Newer first; of the same time, the one listed first.
bool comes_before(const feed_entry& a, const feed_entry& b)
{
    if (b.modified < a.modified)
        return true;
    if (a.modified < b.modified)
        return false;
    return a.order < b.order;
}

void append_element(std::string& out, const char* name, std::string_view text)
{
    out += '<';
    out += name;
    out += '>';
    append_html_escaped(out, text);
    out += "</";
    out += name;
    out += ">\n";
}

class feed_file final : public output_writer {
public:
    explicit feed_file(host::text_stream stream) : stream_(std::move(stream)) {}

    void run_start(const shown_run& run) override
    {
        title_ = run.title;
        generated_ = run.generated;
    }

    void section_start(const shown_section& section) override { area_ = section.path; }

    // The held entries are a heap with the one that would go last at its
    // front: a file no newer than that one stays out, and so does a
    // "< DIR >" line.
    bool skips(const entry_event& ev) override
    {
        if (ev.directory)
            return true;
        if (held_.size() == most_entries && !(held_.front().modified < ev.modified)) {
            ++listed_;
            return true;
        }
        return false;
    }

    // The link is made from the path as the host spells it.
    bool shows_path(const entry_event&) const override { return false; }

    void entry(const shown_entry& e) override
    {
        const entry_event& ev = *e.event;
        if (skips(ev))
            return;
        std::uint64_t order = listed_++;
        if (held_.size() == most_entries) {
            std::pop_heap(held_.begin(), held_.end(), comes_before);
            held_.pop_back();
        }
        feed_entry f;
        f.modified = ev.modified;
        f.order = order;
        f.title = area_.empty() ? e.name : area_ + "/" + e.name;
        f.link = linked_url(run_settings.url_base.view(), ev.path);
        f.updated = e.modified;
        f.has_summary = e.has_description;
        if (e.has_description) {
            f.summary = e.description;
            for (const std::string& line : e.more) {
                f.summary += '\n';
                f.summary += line;
            }
        }
        held_.push_back(std::move(f));
        std::push_heap(held_.begin(), held_.end(), comes_before);
    }

    bool complete() override
    {
        std::sort(held_.begin(), held_.end(), comes_before);
        std::string base(run_settings.url_base.view());
        std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
        append_element(out, "title", title_);
        append_element(out, "id", base);
        out += "<link rel=\"alternate\" href=\"";
        append_html_escaped(out, base);
        out += "\"/>\n";
        append_element(out, "updated", held_.empty() ? generated_ : held_.front().updated);
        out += "<author><name>";
        append_html_escaped(out, title_);
        out += "</name></author>\n<generator version=\"" LUMBRA2_VERSION "\">lumbra2</generator>\n";
        for (const feed_entry& f : held_) {
            out += "<entry>\n";
            append_element(out, "title", f.title);
            out += "<link rel=\"alternate\" href=\"";
            append_html_escaped(out, f.link);
            out += "\"/>\n";
            append_element(out, "id", f.link + "#" + f.updated);
            append_element(out, "updated", f.updated);
            if (f.has_summary)
                append_element(out, "summary", f.summary);
            out += "</entry>\n";
        }
        out += "</feed>\n";
        stream_->write(out);
        stream_->write_back();
        return true;
    }

    bool finish() override { return stream_->finish(); }

    bool publish() override { return stream_->publish(); }

    void discard() override { stream_->discard(); }

private:
    host::text_stream stream_;
    std::string title_, generated_, area_;
    std::vector<feed_entry> held_;
    std::uint64_t listed_ = 0;
};

}  // namespace

std::unique_ptr<output_writer> make_feed_writer(host::text_stream stream)
{
    return std::make_unique<feed_file>(std::move(stream));
}

}  // namespace lumbra
