#include "support/listing_lines.h"

#include <cstdio>
#include <filesystem>

namespace lumbra::test {
namespace {

std::string name_column(const std::string& name)
{
    return name + std::string(name.size() < 13 ? 13 - name.size() : 1, ' ');
}

}  // namespace

std::string summary_lines(bool banners, const std::string& advert, const std::string& mail)
{
    return std::string("Screen output Direct  Bold text Yes  File times No  List dirs Yes\n") +
           "Hidden files No  Hidden dirs No  Passworded dirs No  Banner files " + (banners ? "Yes" : "No") +
           "\nAccess<=1  Privilege<=0\nAccess file @access  Descriptions file @files" +
           (advert.empty() ? "" : "  Advert file " + advert) + "\n" + mail;
}

std::string file_line(const std::string& name, long long size, const std::string& desc, bool times)
{
    char text[64];
    std::snprintf(text, sizeof text, "%7lld   05-Jan-93%s   ", size, times ? " 14:07" : "");
    return name_column(name) + text + desc + "\r\n";
}

std::string dir_line(const std::string& name, const std::string& desc)
{
    return name_column(name) + "< DIR >   05-Jan-93   " + desc + "\r\n";
}

std::string heading(const std::string& shown) { return "\r\n\r\nDirectory of " + shown + ":\r\n\r\n"; }

std::vector<std::string> hidden_files_below(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().filename().string()[0] == '.')
            found.push_back(e.path().string());
    return found;
}

}  // namespace lumbra::test
