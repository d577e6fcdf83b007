// One entry line of the listing: name, size or "< DIR >", date, optional
// time, description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/dos_formats.h"  // month_names
#include "listing/descriptions.h"
#include "listing/diz.h"

namespace lumbra {

// An entry's date as its line shows it ("05-Jan-93"), and " 14:07" after
// it with the time.
std::string listing_date(std::uint16_t date, std::uint16_t time, bool with_time);

// The line of a listed entry, its name lower-cased, appended to text, its
// continuation lines with it; masked is a buffer for the name as shown.
void append_entry_line(std::string& text, std::string& masked, std::string_view name, std::int64_t size,
                       std::uint16_t date, std::uint16_t time, const entry_description& description);

// The kind of archive whose FILE_ID.DIZ the walk reads for a listed entry
// (name lower-cased): with /diz, a file the table does not describe whose
// name says it is an archive. None otherwise.
std::optional<host::archive_kind> archive_to_describe(std::string_view name, bool is_file,
                                                      const entry_description& description);

// Touching nothing shared: the line (appended to out) that the walk writes for a
// listed entry of a folder whose descriptions table was made from its value
// (made, and the entry's note in it from note_description, 0 for none) or
// that has no descriptions file (made null); name as the folder spells it.
// An archive's FILE_ID.DIZ describes its line as the walk's would, from
// diz as read; false, and nothing appended, where it was not read. The
// line's description is left in description, its FILE_ID.DIZ texts in held.
bool prepare_entry_line(description_table* made, std::uint32_t note, const char* name, bool is_folder,
                        std::int64_t size, std::uint16_t date, std::uint16_t time, const diz_read& diz,
                        std::string& out, entry_description& description, std::optional<diz_description>& held);

// The same way, for the same entries: the kind of archive whose
// FILE_ID.DIZ the walk would read for the entry (modified: its time), by
// archive_to_describe over the description in made; none for the rest.
std::optional<host::archive_kind> archive_for_line(description_table* made, std::uint32_t note, const char* name,
                                                  bool is_folder, host::wall_time modified);

// Which entries the run lists and walks into, from its settings.
host::entry_rules entry_rules_of_run();

}  // namespace lumbra
