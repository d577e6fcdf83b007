#include "support/expected.h"

#include <regex>

namespace lumbra::test {

const std::string banner = "Lumbra v2.3 -- A File Listing Compiler for Waffle (LUMBRA2/h for info)\n\n";

const std::string help_text =
    "/advert=<advert file>       Insert an advertisment in listing\n"
    "/config=<config. file>      Read settings and parameters from a file\n"
    "/dir=<start directory>      Directory to start scanning from\n"
    "/dest=<dest. file>          File Listing filename\n"
    "/access=<access level>      Max directory access level to scan\n"
    "/group=group{,group}        Groups to include in listing\n"
    "/priv=<privilege level>     Max directory privilege level to scan\n"
    "/mailserv=[header][,sub]    Mail archive server mode\n"
    "\n"
    "/debug   Run in debug mode        /plain   Do not output bold text\n"
    "/bios    Output via BIOS          /append  Append to the dest. file\n"
    "/hfiles  Include hidden files     /hdirs   Scan hidden directories\n"
    "/pass    Scan passworded dirs     /nodirs  Leave <DIR>'s out of listing\n"
    "/banner  Include @banner files    /time    Include file creation times\n"
    "\n"
    "Other options may be set in config file - see documentation for details\n";

const std::string long_help_text =
    help_text +
    "/new=<days>                 List only the files newer than this many days\n"
    "/totals                     Count the files and bytes of each area and in all\n"
    "/long                       Show descriptions of several lines\n"
    "/diz                        Describe archives by their FILE_ID.DIZ\n"
    "/zip                        Also publish the listing as a ZIP archive\n"
    "/json=<JSON file>           Also write the listing as a JSON document\n"
    "/html=<HTML file>           Also write the listing as a web page\n"
    "/url=<base URL>             Link the page's files below this URL\n"
    "/charset=<character set>    Character set of the board's texts (cp437)\n"
    "/title=<text>               Title of the web page and the feed\n"
    "/feed=<feed file>           Also write an Atom feed of the newest files\n"
    "/threads=<count>            Threads that read folders ahead (1 to 64)\n"
    "--quiet                     Write nothing unless something went wrong\n"
    "--version                   Show the version and end\n"
    "See lumbra2(1) for every option word and the configuration file\n";

std::string fixed_timing(std::string text)
{
    return std::regex_replace(text, std::regex("took [0-9]+\\.[0-9][0-9] seconds\\."), "took T seconds.");
}

std::string without_date_line(const std::string& listing)
{
    static const std::regex date_line(
        "^\r\nFiles as at (Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\r\n");
    std::smatch m;
    if (!std::regex_search(listing, m, date_line))
        return "<no date line>" + listing;
    return "<date line>" + m.suffix().str();
}

std::string dos_path(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::map<std::string, std::string> settings_fields(const settings& s)
{
    return {
        {"direct_video", std::to_string(s.direct_video)},
        {"append_dest", std::to_string(s.append_dest)},
        {"file_times", std::to_string(s.file_times)},
        {"list_dirs", std::to_string(s.list_dirs)},
        {"bold_text", std::to_string(s.bold_text)},
        {"max_access", std::to_string(s.max_access)},
        {"max_priv", std::to_string(s.max_priv)},
        {"pass_dirs", std::to_string(s.pass_dirs)},
        {"banner_files", std::to_string(s.banner_files)},
        {"hidden_files", std::to_string(s.hidden_files)},
        {"hidden_dirs", std::to_string(s.hidden_dirs)},
        {"mail_stage", std::to_string(s.mail_stage)},
        {"debug_mode", std::to_string(s.debug_mode)},
        {"new_days", std::to_string(s.new_days)},
        {"show_totals", std::to_string(s.show_totals)},
        {"long_descriptions", std::to_string(s.long_descriptions)},
        {"diz_descriptions", std::to_string(s.diz_descriptions)},
        {"threads", std::to_string(s.threads)},
        {"files_as_at_text", s.files_as_at_text.c_str()},
        {"directory_of_text", s.directory_of_text.c_str()},
        {"no_desc_text", s.no_desc_text.c_str()},
        {"group_list", s.group_list.c_str()},
        {"start_dir", s.start_dir.c_str()},
        {"dest_file", s.dest_file.c_str()},
        {"advert_file", s.advert_file.c_str()},
        {"access_file", s.access_file.c_str()},
        {"desc_file", s.desc_file.c_str()},
        {"page_title", s.page_title.c_str()},
        {"feed_file", s.feed_file.c_str()},
        {"mail_header_file", s.mail_header_file.c_str()},
        {"mail_subdir_file", s.mail_subdir_file.c_str()},
    };
}

std::string changed_fields()
{
    settings fresh;
    auto before = settings_fields(fresh);
    std::string changes;
    for (const auto& [name, value] : settings_fields(run_settings))
        if (before[name] != value)
            changes += name + "=" + value + "\n";
    return changes;
}

}  // namespace lumbra::test
