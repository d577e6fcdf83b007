// The lines of a listing and of the console's settings summary as the
// end-to-end tests expect them, for fixture entries all dated 05-Jan-93
// (14:07 with file times).
#pragma once

#include <string>
#include <vector>

namespace lumbra::test {

// The console's summary of the settings of a run with the defaults but
// for the banners, the advert file and the mail server's line.
std::string summary_lines(bool banners = false, const std::string& advert = "", const std::string& mail = "");

// An entry line: the name in its 13 columns (a longer one and a blank),
// the size, the date (and time) and the description.
std::string file_line(const std::string& name, long long size, const std::string& desc = "", bool times = false);
// A sub-directory's line, in the same columns.
std::string dir_line(const std::string& name, const std::string& desc = "");
// The heading of a directory's section.
std::string heading(const std::string& shown);

// Names in the folder (and below) that begin with ".": a listing not published.
std::vector<std::string> hidden_files_below(const std::string& folder);

}  // namespace lumbra::test
