/*
 * Writes the walk's events to the listing as they come, adding blank lines and totals, and carries
 * just one thing between events: a date line held from the run's start until the advert has ended.
 */
#include "listing/listing_writer.h"

#include "run/numbers.h"

namespace lumbra {

std::string total_text(const walk_totals& totals)
{
    return "Total: " + counted(totals.files, "file", "files") + ", " + counted(totals.bytes, "byte", "bytes") +
           " in " + counted(totals.directories, "directory", "directories");
}

void listing_writer::run_start(const run_start_event& run)
{
    // The date line comes after the advert and the blank line after it.
    std::string date;
    // Without a date the string stays empty, so no stray line end is written.
    if (!run.date_text.empty()) {
        date.push_back('\n');
        date += run.date_text;
    }
    if (run.has_advert)
        date_after_advert_ = std::move(date);
    else
        listing_.write(date);
}

void listing_writer::copied_end()
{
    // A blank line after the advert or banner.
    listing_.write("\n");
    // Also reached after a section's banner, when the held date is already empty and the blank
    // line stands alone.
    listing_.write(date_after_advert_);
    date_after_advert_.clear();
}

void listing_writer::section_end(const section_end_event& section)
{
    if (totals_ && section.files > 0)
        listing_.print("\n%s, %s\n", counted(section.files, "file", "files").c_str(),
                       counted(section.bytes, "byte", "bytes").c_str());
}

void listing_writer::walk_end(const walk_end_event& walk)
{
    if (totals_)
        listing_.print("\n%s\n", total_text(walk.totals).c_str());
}

}  // namespace lumbra
