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
    // The date line comes after the advert, and a blank line after that.
    std::string date;
    if (!run.date_text.empty()) {
        date = "\n";
        date += run.date_text;
    }
    if (!run.has_advert) {
        listing_.write(date);
        return;
    }
    after_copied_ = "\n" + date;
}

void listing_writer::copied_end()
{
    listing_.write(after_copied_);
    after_copied_.clear();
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
