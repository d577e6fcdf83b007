// Text files copied into the listing as they are: the advert, banners and
// the mail-server files.
#include <string_view>

#include "console/console.h"
#include "listing/walker.h"
#include "run/settings.h"

namespace lumbra {
namespace {

constexpr int line_size = 255;

// Hands each line of the rest of source, as read, to copy.
template <class Copy>
void for_each_line(host::text_file& source, Copy&& copy)
{
    char line[line_size];
    while (std::size_t n = source.read_line(line, line_size))
        copy(std::string_view(line, n));
}

}  // namespace

void copy_text_file(host::text_file& source, host::text_file& dest)
{
    for_each_line(source, [&](std::string_view line) { dest.write(line); });
}

host::text_stream unless_listing(host::text_stream stream)
{
    // The listing being written, or the destination it is to replace: a
    // listing never copies itself, nor the one before it.
    host::file_id copied, listing, replaced;
    if (!stream || !run_settings.listing || !stream->identity(copied))
        return stream;
    if ((run_settings.listing->identity(listing) && copied == listing) ||
        (run_settings.listing->replaced_identity(replaced) && copied == replaced))
        return nullptr;
    return stream;
}

void copy_to_writers(host::text_file& source, const char* dos_path, walk_writer& writers)
{
    for_each_line(source, [&](std::string_view line) { writers.copied_text(line); });
    if (source.read_failed())
        fail_reading(dos_path);
    writers.copied_end();
}

void copy_listing_text(host::text_file& source, const char* dos_path, walk_writer& writers)
{
    for_each_line(source, [&](std::string_view line) { writers.listing_text(line); });
    if (source.read_failed())
        fail_reading(dos_path);
}

}  // namespace lumbra
