#include "run/summary.h"

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/host.h"
#include "outputs/formats.h"
#include "outputs/outputs.h"
#include "run/numbers.h"
#include "run/names.h"
#include "run/settings.h"

namespace lumbra {
namespace {

void bold_text(const char* text)
{
    bold_on();
    host::status_write(text);
    bold_off();
}

void bold_number(int value)
{
    bold_on();
    host::status_print("%d", value);
    bold_off();
}

// A piece of a summary line: a label, a value in bold, and what follows it.
struct summary_piece {
    std::string label, value, after;
};

// The summary line of the options the host adds: its pieces in order, two
// blanks between them and none before the first; no line without a piece.
void write_pieces(const std::vector<summary_piece>& pieces)
{
    if (pieces.empty())
        return;
    const char* between = "";
    for (const summary_piece& piece : pieces) {
        host::status_write(between);
        host::status_write(piece.label);
        bold_text(piece.value.c_str());
        host::status_write(piece.after);
        between = "  ";
    }
    new_line();
}

}  // namespace

void write_summary()
{
    settings& s = run_settings;
    host::status_write("Screen output ");
    bold_text(s.direct_video == 1 ? "Direct" : "via BIOS");
    show_flag("  Bold text", s.bold_text);
    show_flag("  File times", s.file_times);
    show_flag("  List dirs", s.list_dirs);
    new_line();

    show_flag("Hidden files", s.hidden_files);
    show_flag("  Hidden dirs", s.hidden_dirs);
    show_flag("  Passworded dirs", s.pass_dirs);
    show_flag("  Banner files", s.banner_files);
    new_line();

    host::status_write("Access<=");
    bold_number(s.max_access);
    host::status_write("  Privilege<=");
    bold_number(s.max_priv);
    if (!s.group_list.empty()) {
        host::status_write("  Groups: ");
        bold_on();
        // The list begins with ", " and ends with ","; the backspace and the
        // blank overwrite that last comma on the screen.
        const char* groups = s.group_list.size() > 2 ? s.group_list.c_str() + 2 : "";
        host::status_print("%s%c ", groups, '\b');
        bold_off();
    }
    new_line();

    std::vector<summary_piece> added;
    if (s.new_days != 0)
        added.push_back({"New within ", std::to_string(s.new_days), s.new_days == 1 ? " day" : " days"});
    if (s.show_totals)
        added.push_back({"Totals ", "Yes", ""});
    if (s.long_descriptions)
        added.push_back({"Long ", "Yes", ""});
    if (s.diz_descriptions)
        added.push_back({"DIZ ", "Yes", ""});
    write_pieces(added);

    show_core();
    host::status_write("Access file ");
    bold_text(s.access_file.c_str());
    host::status_write("  Descriptions file ");
    bold_text(s.desc_file.c_str());
    if (!s.advert_file.empty()) {
        host::status_write("  Advert file ");
        bold_text(s.advert_file.c_str());
    }
    new_line();

    if (s.mail_stage != 0) {
        host::status_write("Mail Server  ");
        if (!s.mail_header_file.empty()) {
            to_backslashes(s.mail_header_file.data());
            host::status_write("header ");
            show_path(s.mail_header_file.c_str());
        }
        if (!s.mail_subdir_file.empty()) {
            to_backslashes(s.mail_subdir_file.data());
            host::status_write("  sub ");
            show_path(s.mail_subdir_file.c_str());
        }
        new_line();
    }
}

namespace {

// A path as the summary shows the destination.
std::string shown_summary_path(std::string_view path)
{
    std::string masked;
    std::string shown = shown_dos_path(path);
    return std::string(shown_name(shown, masked));
}

}  // namespace

// The other outputs on one line of the summary, each path as the
// destination's is shown. The destination may still be the default one.
void write_outputs_summary()
{
    settings& s = run_settings;
    std::vector<summary_piece> pieces;
    if (s.zip_output) {
        std::string destination(s.dest_file.view());
        if (destination.empty()) {
            destination = s.start_dir.view();
            if (destination.empty() || destination.back() != '\\')
                destination += '\\';
            destination += default_listing_name;
        }
        pieces.push_back({"ZIP file ", shown_summary_path(zip_path_of(destination)), ""});
    }
    if (!s.json_file.empty())
        pieces.push_back({"JSON file ", shown_summary_path(s.json_file.view()), ""});
    if (!s.html_file.empty())
        pieces.push_back({"HTML file ", shown_summary_path(s.html_file.view()), ""});
    if (!s.feed_file.empty())
        pieces.push_back({"Feed file ", shown_summary_path(s.feed_file.view()), ""});
    write_pieces(pieces);
}

}  // namespace lumbra
