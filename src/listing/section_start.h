// What a listed directory's section begins with, before its entry lines:
// the blank lines and heading, the mail-server files in their stages, and
// the directory's banner.
#pragma once

#include <string>

#include "console/host.h"

namespace lumbra {

constexpr const char* banner_name = "@banner";

class walk_writer;

// Tells the writers, as the listing's own text, the blank lines, then the
// heading, or in mail-server mode the header or sub file and the heading
// from the third listed directory on. Returns the path the heading shows
// (or would show, in the mail-server stages that have none).
std::string open_section(const std::string& shown, walk_writer& writers);

// The banner of the directory at dir_path (a DOS path ending with a
// backslash), with banners on; none when banners are off or it is not there.
host::text_stream open_banner(const host::folder& dir, const std::string& dir_path);
// Copies that banner to the writers after the section's start.
void copy_banner(host::text_file& banner, const std::string& dir_path, walk_writer& writers);

}  // namespace lumbra
