// The listing as one web page: the sections as the walk goes, one table
// each, then a table of contents with each area's files, size and newest
// date. Every byte goes where it ends up in the page: the contents follow
// the sections (in the page's reading order as on the screen) because
// their counts are known only at the end, and a "< DIR >" row is written
// closed and, once its folder has a section, made a link in its place.
// Memory stays flat however large the tree: the contents' rows wait in a
// scratch file, small beside the page.
#include <algorithm>
#include <cstring>

#include "listing/entry.h"
#include "outputs/formats.h"
#include "outputs/html_style.h"
#include "outputs/writers.h"
#include "run/numbers.h"
#include "run/settings.h"

namespace lumbra {

namespace {

constexpr const char* generator = "lumbra2 " LUMBRA2_VERSION;
constexpr std::size_t write_piece = 64 * 1024;

// The most digits of a section's number: a "< DIR >" row is written with
// room for the longest link it may become.
constexpr std::size_t most_section_digits = 10;

std::string count_text(std::uint64_t n, const char* one, const char* many) { return counted(n, one, many); }

struct copy_to final : host::byte_sink {
    host::text_file& out;
    explicit copy_to(host::text_file& o) : out(o) {}
    void take(std::string_view bytes) override { out.write(bytes); }
};

class html_file final : public output_writer {
public:
    html_file(host::text_stream stream, std::unique_ptr<host::scratch_file> contents)
        : stream_(std::move(stream)), contents_(std::move(contents))
    {
        append_html_escaped(base_, run_settings.url_base.view());
    }

    // The page's head and header: all that comes before the sections is
    // known at the start.
    void run_start(const shown_run& run) override
    {
        out_ = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<meta name=\"generator\" content=\"";
        out_ += generator;
        out_ += "\">\n<title>";
        append_html_escaped(out_, run.title);
        if (!run.date_line.empty()) {
            out_ += " \u2013 ";
            append_html_escaped(out_, run.date_line);
        }
        out_ += "</title>\n<style>";
        out_ += page_style;
        out_ += "</style>\n</head>\n<body>\n<header>\n<h1>";
        append_html_escaped(out_, run.title);
        out_ += "</h1>\n";
        if (!run.date_line.empty()) {
            out_ += "<p class=\"when\">";
            append_html_escaped(out_, run.date_line);
            out_ += "</p>\n";
        }
        if (run_settings.new_days)
            out_ += "<p class=\"window\">New within <strong>" +
                    count_text(static_cast<std::uint64_t>(run_settings.new_days), "day", "days") + "</strong></p>\n";
        // Blanked at the end when the page has no contents.
        jump_at_ = at(out_.size());
        out_ += jump_link;
        out_ += "</header>\n";
        copying_ = run.has_advert ? copying::advert : copying::nothing;
        if (copying_ == copying::advert)
            out_ += "<pre class=\"advert\">";
        else
            out_ += "<main>\n";
    }

    // The advert goes right below the header; a banner where its section is.
    void copied_text(std::string_view piece) override
    {
        if (copying_ != copying::nothing) {
            append_html_escaped(out_, piece);
            pass_on();
        }
    }

    void copied_end() override
    {
        if (copying_ == copying::banner) {
            out_ += "</pre>\n";
            start_files_table();
        } else if (copying_ == copying::advert) {
            out_ += "</pre>\n<main>\n";
        }
        copying_ = copying::nothing;
    }

    void section_start(const shown_section& section) override
    {
        ++sections_;
        // The "< DIR >" row of the folder's parent, when the parent listed
        // it, becomes its link.
        for (auto level = open_.rbegin(); level != open_.rend(); ++level) {
            auto row = std::find_if(level->rows.begin(), level->rows.end(),
                                    [&](const dir_row& r) { return r.path == section.event.path; });
            if (row != level->rows.end()) {
                link_row(*row);
                level->rows.erase(row);
                break;
            }
        }
        open_.push_back({std::string(section.event.path), {}});
        // Named by its path from the root: the host's own folders stay off a
        // public page.
        heading_.clear();
        append_html_escaped(heading_, area_name(section.path));
        std::string number = std::to_string(sections_);
        out_ += "<section id=\"area-";
        out_ += number;
        out_ += "\" aria-labelledby=\"area-";
        out_ += number;
        out_ += "-h\">\n<div class=\"area-head\"><h2 id=\"area-";
        out_ += number;
        out_ += "-h\">";
        out_ += heading_;
        out_ += "</h2><a href=\"#contents\">Contents</a></div>\n";
        files_ = bytes_ = 0;
        has_newest_ = false;
        if (section.has_banner) {
            out_ += "<pre class=\"banner\">";
            copying_ = copying::banner;
            return;
        }
        start_files_table();
    }

    // A file's row links its path as the host spells it; only a "< DIR >"
    // row shows its path.
    bool shows_path(const entry_event& ev) const override { return ev.directory; }

    void entry(const shown_entry& e) override
    {
        const entry_event& ev = *e.event;
        if (ev.directory) {
            directory_row(e);
            pass_on();
            return;
        }
        out_ += "<tr><td class=\"n\">";
        if (!base_.empty()) {
            out_ += "<a href=\"";
            out_ += base_;
            // Only letters, digits and "-._~/%" come out: nothing to escape.
            append_percent_encoded(out_, ev.path);
            out_ += "\">";
            append_html_escaped(out_, e.name);
            out_ += "</a>";
        } else {
            append_html_escaped(out_, e.name);
        }
        out_ += "</td><td class=\"s\">";
        out_ += grouped_number(static_cast<std::uint64_t>(ev.size));
        out_ += "</td>";
        ++files_;
        bytes_ += static_cast<std::uint64_t>(ev.size);
        if (!has_newest_ || newest_ < ev.modified) {
            newest_ = ev.modified;
            newest_iso_ = e.modified;
            newest_date_ = ev.date;
            has_newest_ = true;
        }
        append_date_and_text(out_, e, false);
        out_ += '\n';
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
            append_time_element(row, newest_iso_, listing_date(newest_date_, 0, false));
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

    // The end of the sections, the totals, the contents and the footer.
    bool complete() override
    {
        host::text_file& page = *stream_;
        out_ += sections_ == 0 ? "<p>No area to list.</p>\n</main>\n" : "</main>\n";
        if (run_settings.show_totals)
            out_ += "<p class=\"totals\">Total: <strong>" + count_text(all_files_, "file", "files") +
                    "</strong>, <strong>" + count_text(all_bytes_, "byte", "bytes") + "</strong> in <strong>" +
                    count_text(listed_areas_, "directory", "directories") + "</strong></p>\n";
        bool ok = true;
        if (sections_ != 0) {
            out_ += "<nav id=\"contents\" aria-labelledby=\"contents-h\">\n<h2 id=\"contents-h\">Contents</h2>\n"
                    "<table class=\"toc\">\n<thead><tr><th scope=\"col\">Area</th><th scope=\"col\" class=\"c\">Files</th>"
                    "<th scope=\"col\" class=\"s\">Bytes</th><th scope=\"col\" class=\"d\">Newest</th></tr></thead>\n"
                    "<tbody>\n";
            page.write(out_);
            out_.clear();
            copy_to copy(page);
            ok = contents_->read_back(copy);
            out_ = "</tbody>\n</table>\n</nav>\n";
        } else {
            // Nothing for the header's link to lead to.
            put_in_place(jump_at_, std::string(std::strlen(jump_link), ' '));
        }
        out_ += "<footer>Made by ";
        out_ += generator;
        out_ += "</footer>\n</body>\n</html>\n";
        page.write(out_);
        out_.clear();
        if (!ok) {
            page.discard();
            return false;
        }
        page.write_back();
        return true;
    }

    bool finish() override { return stream_->finish(); }
    bool publish() override { return stream_->publish(); }
    void discard() override { stream_->discard(); }

private:
    static constexpr const char* jump_link = "<p class=\"jump\"><a href=\"#contents\">Contents</a></p>\n";

    // A "< DIR >" row waiting for its folder: where it is in the page, how
    // long it is, and the row as a link around the section's number.
    struct dir_row {
        std::string path;
        std::uint64_t at = 0;
        std::size_t size = 0;
        std::string linked_head, linked_tail;
    };

    // An area by its path from the root, the root as "/".
    static std::string_view area_name(std::string_view path) { return path.empty() ? std::string_view("/") : path; }

    // The page's offset of a position in out_.
    std::uint64_t at(std::size_t in_out) const { return stream_->written() + in_out; }

    // Written closed, with room to become a link: the blanks after the row
    // are whitespace between rows, which the page does not show.
    void directory_row(const shown_entry& e)
    {
        std::string name, title;
        append_html_escaped(name, e.name);
        append_html_escaped(title, area_name(e.path));
        bool says_closed = !e.has_description && e.more.empty();
        dir_row row;
        row.path = std::string(e.event->path);
        row.linked_head = "<tr class=\"dir\"><td class=\"n\"><a href=\"#area-";
        row.linked_tail = "\" title=\"" + title + "\">" + name + "</a></td><td class=\"s\">&lt; DIR &gt;</td>";
        append_date_and_text(row.linked_tail, e, false);
        std::size_t start = out_.size();
        out_ += "<tr class=\"dir closed\"><td class=\"n\">";
        out_ += name;
        out_ += "</td><td class=\"s\">&lt; DIR &gt;</td>";
        append_date_and_text(out_, e, says_closed);
        row.size = row.linked_head.size() + most_section_digits + row.linked_tail.size();
        out_.append(row.size - (out_.size() - start), ' ');
        out_ += '\n';
        row.at = at(start);
        open_.back().rows.push_back(std::move(row));
    }

    // A "< DIR >" row whose folder got the latest section: its link, in
    // the row's place.
    void link_row(const dir_row& row)
    {
        std::string linked = row.linked_head + std::to_string(sections_) + row.linked_tail;
        linked.append(row.size - linked.size(), ' ');
        put_in_place(row.at, linked);
    }

    // Bytes in place of as many at that offset of the page, in out_ still
    // or handed on.
    void put_in_place(std::uint64_t at, std::string_view bytes)
    {
        std::uint64_t buffered_from = stream_->written();
        if (at >= buffered_from)
            out_.replace(static_cast<std::size_t>(at - buffered_from), bytes.size(), bytes);
        else
            stream_->overwrite(at, bytes);
    }

    // The date cell and the description cell, and the row's end.
    void append_date_and_text(std::string& out, const shown_entry& e, bool says_closed)
    {
        const entry_event& ev = *e.event;
        out += "<td class=\"d\">";
        append_time_element(out, e.modified, listing_date(ev.date, ev.time, run_settings.file_times));
        out += "</td><td class=\"t\">";
        if (e.has_description)
            append_html_escaped(out, e.description);
        else if (says_closed)
            out += "closed";
        for (const std::string& line : e.more) {
            out += "<span>";
            append_html_escaped(out, line);
            out += "</span>";
        }
        out += "</td></tr>";
    }

    void start_files_table()
    {
        out_ += "<table class=\"files\">\n<thead><tr><th scope=\"col\">Name</th><th scope=\"col\" class=\"s\">Size</th>"
                "<th scope=\"col\" class=\"d\">Date</th><th scope=\"col\">Description</th></tr></thead>\n<tbody>\n";
    }

    static void append_time_element(std::string& out, const std::string& iso, const std::string& shown)
    {
        out += "<time datetime=\"";
        out += iso;
        out += "\">";
        out += shown;
        out += "</time>";
    }

    void pass_on()
    {
        if (out_.size() >= write_piece) {
            stream_->write(out_);
            out_.clear();
        }
    }

    struct open_folder {
        std::string path;
        std::vector<dir_row> rows;  // its "< DIR >" rows not yet linked
    };

    host::text_stream stream_;
    std::unique_ptr<host::scratch_file> contents_;
    std::string out_;
    std::string base_;  // /url= as page text
    std::uint64_t jump_at_ = 0;
    enum class copying { nothing, advert, banner } copying_ = copying::nothing;
    std::uint32_t sections_ = 0;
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
    auto contents = host::open_scratch(dos_path);
    if (!contents)
        return nullptr;
    return std::make_unique<html_file>(std::move(stream), std::move(contents));
}

}  // namespace lumbra
