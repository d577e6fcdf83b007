// A folder's descriptions table made in a test, and the look-up the walk
// makes in it for a name.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "console/host.h"
#include "listing/descriptions.h"

namespace lumbra::test {

// The table of a descriptions file's bytes.
inline desc_table_ptr table_of(std::string_view file)
{
    return prepare_descriptions(*host::open_text_bytes(file));
}

// The description the table (none: the folder has no descriptions file)
// gives a name.
inline void look_up(description_table* table, const char* name, entry_description& found)
{
    std::uint32_t note = 0;
    if (table)
        note_description(*table, name, note);
    describe_noted_in(table, note, found);
}

}  // namespace lumbra::test
