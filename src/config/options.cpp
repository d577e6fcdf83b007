/*
 * Takes an option word apart and carries out what it asks. parse_option keeps a copy as written,
 * lower-cases the word, splits it after the first "=" and looks the keyword up in the words table,
 * whose handler gets the parts in an option_call. The handlers write to run_settings, so a later
 * word works on what earlier ones left, and "config=" leads through read_config_file back into
 * parse_option. A refused value or unknown keyword writes a message and ends the run with status
 * 1, except that the level words pass over a value that is no number.
 */
#include "config/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_file.h"
#include "console/host.h"
#include "outputs/charset.h"
#include "run/end_run.h"
#include "run/numbers.h"
#include "run/settings.h"
#include "run/names.h"

namespace lumbra {
namespace {

// "--help" written with either lead character: the keyword "-help".
constexpr const char* long_help_keyword = "-help";

constexpr int most_new_days = 32767;
// Checked before the conversion, so atoi sees 99999 at most and cannot overflow.
constexpr std::size_t most_new_day_digits = 5;
constexpr int most_threads = 64;

const char* const help_lines[] = {
    "/advert=<advert file>       Insert an advertisment in listing",
    "/config=<config. file>      Read settings and parameters from a file",
    "/dir=<start directory>      Directory to start scanning from",
    "/dest=<dest. file>          File Listing filename",
    "/access=<access level>      Max directory access level to scan",
    "/group=group{,group}        Groups to include in listing",
    "/priv=<privilege level>     Max directory privilege level to scan",
    "/mailserv=[header][,sub]    Mail archive server mode",
    "",
    "/debug   Run in debug mode        /plain   Do not output bold text",
    "/bios    Output via BIOS          /append  Append to the dest. file",
    "/hfiles  Include hidden files     /hdirs   Scan hidden directories",
    "/pass    Scan passworded dirs     /nodirs  Leave <DIR>'s out of listing",
    "/banner  Include @banner files    /time    Include file creation times",
    "",
    "Other options may be set in config file - see documentation for details",
};

// After the lines above, "--help" gives the words added since, one line each.
const char* const newer_help_lines[] = {
    "/new=<days>                 List only the files newer than this many days",
    "/totals                     Count the files and bytes of each area and in all",
    "/long                       Show descriptions of several lines",
    "/diz                        Describe archives by their FILE_ID.DIZ",
    "/zip                        Also publish the listing as a ZIP archive",
    "/json=<JSON file>           Also write the listing as a JSON document",
    "/html=<HTML file>           Also write the listing as a web page",
    "/url=<base URL>             Link the page's files below this URL",
    "/charset=<character set>    Character set of the board's texts (cp437)",
    "/title=<text>               Title of the web page and the feed",
    "/feed=<feed file>           Also write an Atom feed of the newest files",
    "/threads=<count>            Threads that read folders ahead (1 to 64)",
    "--quiet                     Write nothing unless something went wrong",
    "--version                   Show the version and end",
    "See lumbra2(1) for every option word and the configuration file",
};

// Names the option word a refused value came from, as "/keyword=".
std::string source_of(char lead, const char* keyword, const char* what)
{
    // For lead '/', keyword "dir=" and what "Value" this gives "Value of option word '/dir='".
    std::string s = what;
    s += " of option word '";
    s += lead;
    s += keyword;
    s += "'";
    return s;
}

// A value that read_number16 refuses leaves the level as it was, without a message.
void set_level(std::int16_t& field, const char* value)
{
    std::int16_t n;
    if (read_number16(value, n))
        field = n;
}

// Adds the numbers of a comma-separated value to the group list: "5,x,7" on an empty list gives ",
// 5, 7,". Pieces that are no number are dropped silently, and a second group word appends to the
// first one's list instead of replacing it.
void add_groups(char lead, const char* value)
{
    std::string source = source_of(lead, "group=", "Group list");
    fixed_text<255>& list = run_settings.group_list;
    auto add = [&](std::string_view piece) {
        if (!list.append(piece)) {
            host::err_print("%s is too long (at most %zu characters)\n", source.c_str(),
                            fixed_text<255>::capacity);
            end_run(1);
        }
    };
    // "/group=" without a value empties the list, which undoes earlier group words.
    if (*value == '\0') {
        list.clear();
        return;
    }
    add(",");
    const char* p = value;
    for (;;) {
        std::int16_t group;
        // The number is read through a copy, so p still stands at the start of the piece and the
        // search for the next comma works the same whether or not a number was found.
        const char* q = p;
        if (read_number16(q, group)) {
            // The longest text, " -32768,", takes 8 characters and the terminator.
            char text[16];
            std::snprintf(text, sizeof text, " %d,", group);
            add(text);
        }
        while (*p && *p != ',')
            ++p;
        if (*p == ',')
            ++p;
        // Tested after the comma is passed, so a trailing one as in "5," ends the loop without
        // another piece.
        if (*p == '\0')
            break;
    }
}

// Splits the value at its first comma: "head,sub" sets the header file to "head" and the sub file
// to "sub", and any further comma stays in the sub file's name.
void set_mail_server(char lead, const char* value)
{
    run_settings.mail_stage = 1;
    const char* comma = std::strchr(value, ',');
    std::string header_source = source_of(lead, "mailserv=", "Header file");
    std::string sub_source = source_of(lead, "mailserv=", "Sub file");
    if (comma) {
        store_value(run_settings.mail_header_file,
                    std::string_view(value, static_cast<std::size_t>(comma - value)),
                    header_source.c_str());
        store_value(run_settings.mail_subdir_file, comma + 1, sub_source.c_str());
    } else {
        store_value(run_settings.mail_header_file, value, header_source.c_str());
        // Without a comma a sub file named by an earlier word must not remain.
        run_settings.mail_subdir_file.clear();
    }
}

// One to five decimal digits and nothing else, 1 to 32767; anything else
// (signs and blanks too) is refused.
void set_new_days(const char* value)
{
    std::size_t len = std::strlen(value);
    // The length counts leading zeros: "00007" gives 7, while "000007" is refused for its six
    // digits.
    bool digits = len >= 1 && len <= most_new_day_digits && std::strspn(value, "0123456789") == len;
    // A malformed value becomes 0 and so falls to the same range check and message as a number out
    // of range.
    int days = digits ? std::atoi(value) : 0;
    if (days < 1 || days > most_new_days) {
        host::err_print("Value of option word '/new=' must be a number of days from 1 to %d\n", most_new_days);
        end_run(1);
    }
    // The range check above keeps the number within 16 bits, so the cast loses nothing.
    run_settings.new_days = static_cast<std::int16_t>(days);
}

// The board's character sets, as the option word names them.
void set_charset(const char* value)
{
    // The value arrives lower-cased, so "/charset=CP850" is looked up as "cp850".
    if (!board_charset_known(value)) {
        host::err_write("Value of option word '/charset=' must be cp437, cp850, cp1252, latin1 or utf-8\n");
        end_run(1);
    }
    run_settings.charset.assign(value);
}

// Decimal digits and nothing else, 1 to 64.
void set_threads(const char* value)
{
    std::size_t len = std::strlen(value);
    int threads = 0;
    // The running number is held at 65, one above the limit, so a long row of digits cannot
    // overflow and is still refused: "999" goes 9, 65, 65. Leading zeros do no harm, and an empty
    // value stays 0 and is refused.
    if (len >= 1 && std::strspn(value, "0123456789") == len)
        for (const char* p = value; *p; ++p)
            threads = std::min(threads * 10 + (*p - '0'), most_threads + 1);
    if (threads < 1 || threads > most_threads) {
        host::err_print("Value of option word '/threads=' must be a number from 1 to %d\n", most_threads);
        end_run(1);
    }
    run_settings.threads = static_cast<std::int16_t>(threads);
}

// The message prefix for a refused value, with the keyword and lead character the user typed, the
// letters lower-cased.
std::string value_source(const option_call& c) { return source_of(c.lead, c.keyword, "Value"); }

// The field is a template argument, not a captured value, so each use in the table is a plain
// function that fits the apply pointer.
template <auto field>
void store(const option_call& c)
{
    store_value(run_settings.*field, c.value, value_source(c).c_str());
}

// Like store, but takes the value before its letters were folded.
template <auto field>
void store_as_written(const option_call& c)
{
    store_value(run_settings.*field, c.as_written, value_source(c).c_str());
}

// The value is part of the table entry because some words switch a setting off: "bios", "nodirs"
// and "plain" store 0.
template <auto field, int on>
void set_flag(const option_call&)
{
    run_settings.*field = on;
}

void help(const option_call&)
{
    show_help();
    end_run(0);
}

// Every keyword, in the order they are compared, and what it does.
const option_word words[] = {
    {"config=", [](const option_call& c) { read_config_file(c.value); }},
    {"priv=", [](const option_call& c) { set_level(run_settings.max_priv, c.value); }},
    {"access=", [](const option_call& c) { set_level(run_settings.max_access, c.value); }},
    {"pass", set_flag<&settings::pass_dirs, 1>},
    {"banner", set_flag<&settings::banner_files, 1>},
    {"hfiles", set_flag<&settings::hidden_files, 1>},
    {"hdirs", set_flag<&settings::hidden_dirs, 1>},
    {"bios", set_flag<&settings::direct_video, 0>},
    {"dir=", store<&settings::start_dir>},
    {"dest=", store<&settings::dest_file>},
    {"advert=", store<&settings::advert_file>},
    {"nodirs", set_flag<&settings::list_dirs, 0>},
    {"time", set_flag<&settings::file_times, 1>},
    {"plain", set_flag<&settings::bold_text, 0>},
    {"debug", set_flag<&settings::debug_mode, 1>},
    {"append", set_flag<&settings::append_dest, 1>},
    {"h", help},
    {"help", help},
    {"?", help},
    {"group=", [](const option_call& c) { add_groups(c.lead, c.value); }},
    {"mailserv=", [](const option_call& c) { set_mail_server(c.lead, c.value); }},
    {"new=", [](const option_call& c) { set_new_days(c.value); }},
    {"totals", set_flag<&settings::show_totals, 1>},
    {"long", set_flag<&settings::long_descriptions, 1>},
    {"diz", set_flag<&settings::diz_descriptions, 1>},
    {"zip", set_flag<&settings::zip_output, 1>},
    {"json=", store<&settings::json_file>},
    {"html=", store<&settings::html_file>},
    // A URL is case-sensitive and a title the board's own text.
    {"url=", store_as_written<&settings::url_base>},
    {"charset=", [](const option_call& c) { set_charset(c.value); }},
    {"title=", store_as_written<&settings::page_title>},
    {"feed=", store<&settings::feed_file>},
    {"threads=", [](const option_call& c) { set_threads(c.value); }},
};

}  // namespace

void show_help()
{
    for (const char* line : help_lines) {
        host::answer_write(line);
        host::answer_write("\n");
    }
}

// Builds on show_help, so a line added there appears in both texts.
void show_long_help()
{
    show_help();
    for (const char* line : newer_help_lines) {
        host::answer_write(line);
        host::answer_write("\n");
    }
}

void parse_option(char* word)
{
    // A URL is case-sensitive and a title the board's own text: their
    // values are kept as written.
    std::string as_written = word;
    // Folding comes after the copy and before every check, so messages show the lower-cased word
    // and the caller's buffer is changed even when the word is refused.
    fold_letters(word);
    char lead = word[0];
    // An empty word is refused here too, as its first character is the terminator; past this point
    // word + 1 lies within the string.
    if (lead != '/' && lead != '-') {
        host::err_print("invalid parameter - %s\n  (all parameters begin with either '/' or '-')\n", word);
        end_run(1);
    }
    const char* rest = word + 1;
    const char* eq = std::strchr(rest, '=');
    // The "=" counts as part of the keyword: "/dest=a=b" splits into "dest=" and "a=b", since only
    // the first "=" matters.
    std::size_t keyword_len = eq ? static_cast<std::size_t>(eq - rest) + 1 : std::strlen(rest);
    char keyword[256];
    // The keyword and its terminator must fit the buffer, so 255 characters are the most that get
    // through.
    if (keyword_len >= sizeof keyword) {
        // Longer than every keyword, so it can be none of them.
        host::err_print("Bad argument: %s\n", word);
        end_run(1);
    }
    std::memcpy(keyword, rest, keyword_len);
    keyword[keyword_len] = '\0';
    // Without "=" the value points at the word's terminator, so handlers get an empty string and
    // not null.
    const char* value = eq ? eq + 1 : rest + keyword_len;

    // "--help", written with either lead character: a word of the host's,
    // no keyword of the listing's.
    if (std::strcmp(keyword, long_help_keyword) == 0) {
        show_long_help();
        end_run(0);
    }
    // Folding works in place, so the value starts at the same offset in both copies: 7 in
    // "/Title=My Board". The pointers refer to local buffers and to the caller's word, so a
    // handler must not keep them after it returns.
    const option_call call{lead, keyword, value, word, as_written.c_str() + (value - word)};
    // The whole keyword must match, "=" included: "/dir" does not reach "dir=", nor "/pass=1" the
    // flag "pass".
    for (const option_word& w : words)
        if (std::strcmp(keyword, w.word) == 0) {
            w.apply(call);
            return;
        }
    host::err_print("Bad argument: %s\n", word);
    end_run(1);
}

// The span refers to the static table itself, so it stays valid for the whole run.
std::span<const option_word> option_words() { return words; }

}  // namespace lumbra
