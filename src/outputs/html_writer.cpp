// The listing as one web page: a table of contents with each area's files,
// size and newest date, then one table per section. The page is put
// together at the end of the walk, when the contents are known: the
// sections wait in one scratch file and the contents' rows in another, so
// memory stays flat however large the tree.
#include <cstring>

#include "listing/entry.h"
#include "outputs/formats.h"
#include "outputs/writers.h"
#include "run/numbers.h"
#include "run/settings.h"

namespace lumbra {

namespace {

constexpr const char* generator = "lumbra2 " LUMBRA2_VERSION;
constexpr std::size_t write_piece = 64 * 1024;

// What a "< DIR >" row shows waits in the scratch file between these bytes,
// with its kind and the row's number, until the page is put together: the
// row links to its section only when the walk gave that folder one, and is
// shown closed otherwise. No text of the board holds them (names show
// control bytes as "?", texts lose them).
constexpr char link_open = '\x01';
constexpr char link_name = '\x02';
constexpr char link_close = '\x03';
constexpr std::uint32_t no_section = 0;
// The kinds: the row's class, its name (the area's path, then the name),
// and its description cell when it has no description.
constexpr char mark_class = 'c';
constexpr char mark_name = 'n';
constexpr char mark_text = 't';

constexpr const char* page_style = R"css(
:root{color-scheme:light dark;--bg:#fbfaf6;--fg:#1f2328;--muted:#646b73;--line:#e4e1d8;--panel:#f2efe6;--accent:#0b5cad;--dir:#8a4600;--bar:#d8d3c4}
@media (prefers-color-scheme:dark){:root{--bg:#15171a;--fg:#e4e6e8;--muted:#9aa1a9;--line:#2c3036;--panel:#1d2024;--accent:#7fb4f0;--dir:#f2b266;--bar:#3a4048}}
*{box-sizing:border-box}
html{background:var(--bg);color:var(--fg);font:16px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;-webkit-text-size-adjust:100%}
body{margin:0 auto;max-width:72rem;padding:1rem}
a{color:var(--accent)}
header{border-bottom:2px solid var(--bar);padding-bottom:.75rem;margin-bottom:1rem}
h1{font-size:1.6rem;margin:0 0 .25rem;overflow-wrap:anywhere}
h2{font-size:1.2rem;margin:0;word-break:break-all}
.when,.window,.totals{margin:.15rem 0;color:var(--muted)}
.totals strong,.window strong{color:var(--fg)}
pre{font:.85rem/1.25 ui-monospace,"Cascadia Mono",Menlo,Consolas,monospace;background:var(--panel);border:1px solid var(--line);border-radius:6px;padding:.6rem .8rem;overflow-x:auto;margin:.5rem 0}
nav{margin:0 0 1.5rem}
table{border-collapse:collapse;width:100%;font-size:.92rem}
th{text-align:left;font-weight:600;color:var(--muted);border-bottom:2px solid var(--bar);padding:.35rem .5rem}
td{border-bottom:1px solid var(--line);padding:.3rem .5rem;vertical-align:top}
table.files{table-layout:fixed}
table.toc td:first-child{overflow-wrap:anywhere}
table.files th:first-child{width:34%}
table.files th.s{width:8rem}
table.files th.d{width:9rem}
td.s,th.s,td.c,th.c{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}
td.d,th.d{white-space:nowrap;font-variant-numeric:tabular-nums}
td.n{font-family:ui-monospace,"Cascadia Mono",Menlo,Consolas,monospace;word-break:break-all}
tr.dir td.n,tr.dir td.s{color:var(--dir)}
tr.dir td.n a{color:var(--dir)}
tr.closed td,tr.closed td.n,tr.closed td.s{color:var(--muted)}
tr.closed td.t{font-style:italic}
td.t{overflow-wrap:anywhere}
td.t span{display:block}
tbody tr:hover{background:var(--panel)}
tfoot td{font-weight:600;border-bottom:0}
section{margin:0 0 2rem;scroll-margin-top:.5rem}
.area-head{display:flex;flex-wrap:wrap;align-items:baseline;justify-content:space-between;gap:.25rem 1rem;border-bottom:2px solid var(--bar);padding:.3rem 0;margin-bottom:.25rem}
.area-head a{font-size:.85rem}
footer{color:var(--muted);font-size:.85rem;border-top:1px solid var(--line);padding-top:.5rem}
@media (max-width:40rem){
body{padding:.6rem}
table.files thead{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%)}
table.files,table.files tbody,table.files tfoot{display:block}
table.files tr{display:grid;grid-template-columns:minmax(0,1fr) auto;gap:0 .75rem;padding:.4rem 0;border-bottom:1px solid var(--line)}
table.files td{border:0;padding:0}
table.files td.n{grid-column:1/-1;font-weight:600}
table.files td.s{grid-row:2;grid-column:2}
table.files td.d{grid-row:2;grid-column:1;color:var(--muted)}
table.files td.t{grid-column:1/-1}
table.files td.t:empty{display:none}
table.toc th.d,table.toc td.d{display:none}
}
)css";

std::string count_text(std::uint64_t n, const char* one, const char* many) { return counted(n, one, many); }

// Hands the scratch file on, each "< DIR >" name linked or not.
class link_resolver final : public host::byte_sink {
public:
    link_resolver(host::text_file& out, const std::vector<std::uint32_t>& targets) : out_(out), targets_(targets) {}

    void take(std::string_view bytes) override
    {
        held_.append(bytes);
        std::string_view rest = held_;
        for (;;) {
            std::size_t open = rest.find(link_open);
            if (open == std::string_view::npos) {
                out_.write(rest);
                rest = {};
                break;
            }
            std::size_t close = rest.find(link_close, open);
            if (close == std::string_view::npos) {
                out_.write(rest.substr(0, open));
                rest.remove_prefix(open);
                break;
            }
            out_.write(rest.substr(0, open));
            resolve(rest.substr(open + 1, close - open - 1));
            rest.remove_prefix(close + 1);
        }
        held_ = std::string(rest);
    }

    void finish() { out_.write(held_); }

private:
    // One mark: its kind, the row's number, and what it shows.
    void resolve(std::string_view marked)
    {
        char kind = marked[0];
        std::size_t shown_at = marked.find(link_name);
        auto row = static_cast<std::uint32_t>(std::strtoul(std::string(marked.substr(1, shown_at - 1)).c_str(), nullptr, 10));
        std::string_view shown = marked.substr(shown_at + 1);
        std::uint32_t target = row < targets_.size() ? targets_[row] : no_section;
        if (kind == mark_class) {
            out_.write(target != no_section ? "dir" : "dir closed");
        } else if (kind == mark_text) {
            if (target == no_section)
                out_.write("closed");
        } else {
            std::size_t name_at = shown.find(link_name);
            std::string_view title = shown.substr(0, name_at), name = shown.substr(name_at + 1);
            if (target != no_section) {
                out_.write("<a href=\"#area-" + std::to_string(target) + "\" title=\"");
                out_.write(title);
                out_.write("\">");
                out_.write(name);
                out_.write("</a>");
            } else {
                out_.write(name);
            }
        }
    }

    host::text_file& out_;
    const std::vector<std::uint32_t>& targets_;
    std::string held_;
};

struct copy_to final : host::byte_sink {
    host::text_file& out;
    explicit copy_to(host::text_file& o) : out(o) {}
    void take(std::string_view bytes) override { out.write(bytes); }
};

class html_file final : public output_writer {
public:
    html_file(host::text_stream stream, std::unique_ptr<host::scratch_file> body,
              std::unique_ptr<host::scratch_file> contents, std::unique_ptr<host::scratch_file> advert)
        : stream_(std::move(stream)), body_(std::move(body)), contents_(std::move(contents)),
          advert_(std::move(advert))
    {
        // Row 0 is none.
        targets_.push_back(no_section);
    }

    void run_start(const shown_run& run) override
    {
        date_line_ = run.date_line;
        title_ = run.title;
        has_advert_ = run.has_advert && advert_;
        copying_ = has_advert_ ? copying::advert : copying::nothing;
    }

    // The advert waits in a file of its own for the page's top; a banner
    // goes where its section is.
    void copied_text(std::string_view piece) override
    {
        if (copying_ == copying::advert) {
            std::string escaped;
            append_html_escaped(escaped, piece);
            advert_->write(escaped);
        } else if (copying_ == copying::banner) {
            append_html_escaped(out_, piece);
            pass_on();
        }
    }

    void copied_end() override
    {
        if (copying_ == copying::banner) {
            out_ += "</pre>\n";
            start_files_table();
        }
        copying_ = copying::nothing;
    }

    void section_start(const shown_section& section) override
    {
        ++sections_;
        // The "< DIR >" row of the folder's parent, when the parent listed it.
        for (auto level = open_.rbegin(); level != open_.rend(); ++level) {
            bool found = false;
            for (auto& [path, row] : level->rows)
                if (path == section.event.path) {
                    targets_[row] = sections_;
                    found = true;
                    break;
                }
            if (found)
                break;
        }
        open_.push_back({std::string(section.event.path), {}});
        // Named by its path from the root: the host's own folders stay off a
        // public page.
        heading_.clear();
        append_html_escaped(heading_, area_name(section.path));
        std::string id = "area-" + std::to_string(sections_);
        out_ += "<section id=\"" + id + "\" aria-labelledby=\"" + id + "-h\">\n<div class=\"area-head\"><h2 id=\"" +
                id + "-h\">" + heading_ + "</h2><a href=\"#contents\">Contents</a></div>\n";
        files_ = bytes_ = 0;
        has_newest_ = false;
        if (section.has_banner) {
            out_ += "<pre class=\"banner\">";
            copying_ = copying::banner;
            return;
        }
        start_files_table();
    }

    void entry(const shown_entry& e) override
    {
        const entry_event& ev = *e.event;
        if (ev.directory) {
            std::uint32_t row = static_cast<std::uint32_t>(targets_.size());
            targets_.push_back(no_section);
            open_.back().rows.emplace_back(std::string(ev.path), row);
            out_ += "<tr class=\"";
            mark(mark_class, row);
            out_ += link_close;
            out_ += "\"><td class=\"n\">";
            mark(mark_name, row);
            append_html_escaped(out_, area_name(e.path));
            out_ += link_name;
            append_html_escaped(out_, e.name);
            out_ += link_close;
            out_ += "</td><td class=\"s\">&lt; DIR &gt;</td>";
        } else {
            out_ += "<tr><td class=\"n\">";
            if (!run_settings.url_base.empty()) {
                out_ += "<a href=\"";
                append_html_escaped(out_, linked_url(run_settings.url_base.view(), ev.path));
                out_ += "\">";
                append_html_escaped(out_, e.name);
                out_ += "</a>";
            } else {
                append_html_escaped(out_, e.name);
            }
            out_ += "</td><td class=\"s\">" + grouped_number(static_cast<std::uint64_t>(ev.size)) + "</td>";
            ++files_;
            bytes_ += static_cast<std::uint64_t>(ev.size);
            if (!has_newest_ || newest_ < ev.modified) {
                newest_ = ev.modified;
                newest_iso_ = e.modified;
                newest_date_ = ev.date;
                has_newest_ = true;
            }
        }
        out_ += "<td class=\"d\">" + time_element(e.modified, listing_date(ev.date, ev.time, run_settings.file_times)) +
                "</td><td class=\"t\">";
        if (e.has_description) {
            append_html_escaped(out_, e.description);
        } else if (ev.directory && e.more.empty()) {
            mark(mark_text, static_cast<std::uint32_t>(targets_.size() - 1));
            out_ += link_close;
        }
        for (const std::string& line : e.more) {
            out_ += "<span>";
            append_html_escaped(out_, line);
            out_ += "</span>";
        }
        out_ += "</td></tr>\n";
        pass_on();
    }

    void section_end(const shown_section_end&) override
    {
        out_ += "</tbody>\n";
        if (run_settings.show_totals && files_ > 0)
            out_ += "<tfoot><tr><td colspan=\"4\">" + count_text(files_, "file", "files") + ", " +
                    count_text(bytes_, "byte", "bytes") + "</td></tr></tfoot>\n";
        out_ += "</table>\n</section>\n";
        pass_on();

        std::string row = "<tr><td><a href=\"#area-" + std::to_string(sections_) + "\">" + heading_ +
                          "</a></td><td class=\"c\">" + grouped_number(files_) + "</td><td class=\"s\">" +
                          grouped_number(bytes_) + "</td><td class=\"d\">";
        if (has_newest_)
            row += time_element(newest_iso_, listing_date(newest_date_, 0, false));
        row += "</td></tr>\n";
        contents_->write(row);
        if (files_ > 0) {
            all_files_ += files_;
            all_bytes_ += bytes_;
            ++listed_areas_;
        }
    }

    void folder_done(std::string_view path) override
    {
        if (!open_.empty() && open_.back().path == path)
            open_.pop_back();
    }

    bool finish() override
    {
        body_->write(out_);
        out_.clear();
        host::text_file& page = *stream_;
        std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                           "<meta name=\"generator\" content=\"" + std::string(generator) + "\">\n<title>";
        append_html_escaped(head, title_);
        if (!date_line_.empty()) {
            head += " \u2013 ";
            append_html_escaped(head, date_line_);
        }
        head += "</title>\n<style>";
        head += page_style;
        head += "</style>\n</head>\n<body>\n<header>\n<h1>";
        append_html_escaped(head, title_);
        head += "</h1>\n";
        if (!date_line_.empty()) {
            head += "<p class=\"when\">";
            append_html_escaped(head, date_line_);
            head += "</p>\n";
        }
        if (run_settings.new_days)
            head += "<p class=\"window\">New within <strong>" +
                    count_text(static_cast<std::uint64_t>(run_settings.new_days), "day", "days") + "</strong></p>\n";
        if (run_settings.show_totals)
            head += "<p class=\"totals\">Total: <strong>" + count_text(all_files_, "file", "files") + "</strong>, <strong>" +
                    count_text(all_bytes_, "byte", "bytes") + "</strong> in <strong>" +
                    count_text(listed_areas_, "directory", "directories") + "</strong></p>\n";
        head += "</header>\n";
        copy_to copy(page);
        bool ok = true;
        if (has_advert_) {
            page.write(head);
            head = "</pre>\n";
            page.write("<pre class=\"advert\">");
            ok = advert_->read_back(copy);
        }
        if (sections_ != 0)
            head += "<nav id=\"contents\" aria-labelledby=\"contents-h\">\n<h2 id=\"contents-h\">Contents</h2>\n"
                    "<table class=\"toc\">\n<thead><tr><th scope=\"col\">Area</th><th scope=\"col\" class=\"c\">Files</th>"
                    "<th scope=\"col\" class=\"s\">Bytes</th><th scope=\"col\" class=\"d\">Newest</th></tr></thead>\n"
                    "<tbody>\n";
        page.write(head);
        ok = contents_->read_back(copy) && ok;
        if (sections_ != 0)
            page.write("</tbody>\n</table>\n</nav>\n");
        page.write(sections_ == 0 ? "<main>\n<p>No area to list.</p>\n" : "<main>\n");
        link_resolver links(page, targets_);
        ok = body_->read_back(links) && ok;
        links.finish();
        page.write("</main>\n<footer>Made by ");
        page.write(generator);
        page.write("</footer>\n</body>\n</html>\n");
        if (!ok) {
            page.discard();
            return false;
        }
        return page.finish();
    }

    bool publish() override { return stream_->publish(); }
    void discard() override { stream_->discard(); }

private:
    // An area by its path from the root, the root as "/".
    static std::string_view area_name(std::string_view path) { return path.empty() ? std::string_view("/") : path; }

    // The start of a mark of a "< DIR >" row, up to what it shows.
    void mark(char kind, std::uint32_t row)
    {
        out_ += link_open;
        out_ += kind;
        out_ += std::to_string(row);
        out_ += link_name;
    }

    void start_files_table()
    {
        out_ += "<table class=\"files\">\n<thead><tr><th scope=\"col\">Name</th><th scope=\"col\" class=\"s\">Size</th>"
                "<th scope=\"col\" class=\"d\">Date</th><th scope=\"col\">Description</th></tr></thead>\n<tbody>\n";
    }

    std::string time_element(const std::string& iso, const std::string& shown)
    {
        return "<time datetime=\"" + iso + "\">" + shown + "</time>";
    }

    void pass_on()
    {
        if (out_.size() >= write_piece) {
            body_->write(out_);
            out_.clear();
        }
    }

    struct open_folder {
        std::string path;
        std::vector<std::pair<std::string, std::uint32_t>> rows;  // "< DIR >" rows: path, row
    };

    host::text_stream stream_;
    std::unique_ptr<host::scratch_file> body_, contents_, advert_;
    std::string out_;
    std::string date_line_, title_;
    bool has_advert_ = false;
    enum class copying { nothing, advert, banner } copying_ = copying::nothing;
    std::uint32_t sections_ = 0;
    std::vector<std::uint32_t> targets_;
    std::vector<open_folder> open_;
    std::string heading_;
    std::uint64_t files_ = 0, bytes_ = 0;
    std::uint64_t all_files_ = 0, all_bytes_ = 0, listed_areas_ = 0;
    host::wall_time newest_;
    std::string newest_iso_;
    std::uint16_t newest_date_ = 0;
    bool has_newest_ = false;
};

}  // namespace

std::unique_ptr<output_writer> make_html_writer(host::text_stream stream, const char* dos_path)
{
    auto body = host::open_scratch(dos_path);
    auto contents = host::open_scratch(dos_path);
    // The advert's own, only for a run that has one to copy.
    std::unique_ptr<host::scratch_file> advert;
    if (!run_settings.advert_file.empty())
        advert = host::open_scratch(dos_path);
    if (!body || !contents || (!run_settings.advert_file.empty() && !advert))
        return nullptr;
    return std::make_unique<html_file>(std::move(stream), std::move(body), std::move(contents), std::move(advert));
}

}  // namespace lumbra
