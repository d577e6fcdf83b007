// The text listing as one writer of the walk's events: the section
// openings, the banners and advert, the entry lines and the totals, byte
// for byte as the board has always had them.
#pragma once

#include <string>
#include <string_view>

#include "console/host.h"
#include "listing/walk_events.h"

namespace lumbra {

// The totals of a walk as the listing's last line and the console show them.
std::string total_text(const walk_totals& totals);

class listing_writer final : public walk_writer {
public:
    // Writes into listing; with totals, each section's and the walk's.
    listing_writer(host::text_file& listing, bool totals) : listing_(listing), totals_(totals) {}

    void run_start(const run_start_event& run) override;
    void listing_text(std::string_view text) override { listing_.write(text); }
    void copied_text(std::string_view piece) override { listing_.write(piece); }
    void copied_end() override;
    void entry(const entry_event& entry) override { listing_.write(entry.line); }
    void section_end(const section_end_event& section) override;
    void walk_end(const walk_end_event& walk) override;

private:
    host::text_file& listing_;
    bool totals_;
    // The date line, when it is to follow the advert.
    std::string date_after_advert_;
};

}  // namespace lumbra
