// What the decisions make of a folder's value before the walk lists it,
// touching nothing shared: its descriptions table, and for each entry that
// gets a line its description's note, its archive's FILE_ID.DIZ and line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/host.h"
#include "listing/access.h"
#include "listing/diz.h"

namespace lumbra {

class decided_folder final : public host::prepared_text {
public:
    decided_folder() = default;

    // From the folder's value: its descriptions file's bytes (none: there
    // is no such file); with_details keeps each line's entry details too.
    // Null when nothing can be made before the walk: it then makes everything.
    static std::unique_ptr<decided_folder> of_descriptions(std::optional<std::string_view> bytes, bool no_file,
                                                           bool with_details);

    // What was decided of the access file read with the folder's value:
    // left to the walk, judged (access()), not there, or failed to read.
    enum class access_state { left, judged, not_there, failed };
    void decide_access(host::folder::part part, std::optional<std::string_view> bytes);
    access_state access() const { return access_; }
    const access_verdict& verdict() const { return verdict_; }

    // The table made, null for a folder without a descriptions file.
    host::prepared_text* table() const { return table_.get(); }

    // For a listed entry looked at: notes its description, and gives the
    // kind of archive whose FILE_ID.DIZ its line needs read first; none
    // when it needs none, or when the entry's line is left to the walk.
    std::optional<host::archive_kind> describe(const host::ahead_entry& entry);
    // Then makes that entry's line, with the FILE_ID.DIZ read for it (its
    // first bytes, none when the archive gave none) where describe asked.
    void make_line(const host::ahead_entry& entry, const std::optional<std::string>* diz);

    // What was made for the entry at a place of the folder's search.
    bool noted(std::size_t place, std::uint32_t& note) const;
    std::string_view line(std::size_t place) const;
    diz_read diz(std::size_t place) const;
    // The details the other outputs take of an entry whose line was made
    // with them: its shown name, description and continuation lines (more
    // is filled). False when none were kept for it.
    bool details(std::size_t place, std::string_view& name, std::optional<std::string_view>& description,
                 std::vector<std::string_view>& more) const;

private:
    struct slot {
        static constexpr std::uint32_t no_note = UINT32_MAX;
        std::uint32_t note = no_note;
        std::uint32_t line_at = 0, line_size = 0;
        std::uint32_t diz_at = 0, diz_size = 0;
        enum : unsigned char { not_read, none, found } diz = not_read;
    };
    // Kept apart, and only with details: in details_, the shown name, then
    // the description's text and continuation lines (more_count from more_at).
    struct details_slot {
        bool kept = false, described = false;
        std::uint32_t details_at = 0, name_size = 0, text_size = 0;
        std::uint32_t more_at = 0, more_count = 0;
    };
    void keep_details(const host::ahead_entry& entry, const entry_description& description);
    slot& at(std::size_t place);

    std::unique_ptr<host::prepared_text> table_;
    std::vector<slot> slots_;
    std::vector<details_slot> details_slots_;
    std::string lines_, dizzes_, details_;
    std::vector<std::uint32_t> more_;  // sizes of the continuation lines
    bool with_details_ = false;
    access_state access_ = access_state::left;
    access_verdict verdict_;
    // The entry being described, between describe and make_line.
    bool describing_ = false;
    std::uint32_t note_ = 0;
};

}  // namespace lumbra
