// A search read ahead of the walk: the entries of a folder read in one go,
// looked at and noted as the walk will need them, its lines made, and the
// folders below it told; then handed to the walk as a search of its own.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console/host_search_parts.h"
#include "run/names.h"

namespace lumbra::host {

using namespace search_parts;

namespace posix {

bool read_search(folder_ahead& ahead, int fd, const std::string* watched_path)
{
    ahead.search = collect(fd, false, watched_path, "*.*", 255, search_detail::on_demand);
    return ahead.search != nullptr;
}

void let_search_go(folder_ahead& ahead) { ahead.search.reset(); }

const char* search_entry(const search_state& search, std::string_view name, unsigned char* type)
{
    const search_buffers& b = search.buffers;
    const search_item* found = nullptr;
    for (const auto& it : b.items) {
        std::string_view entry = b.names.data() + it.offset;
        if (entry == name) {
            found = &it;
            break;
        }
        if (!found && equal_folded(entry, name))
            found = &it;
    }
    if (!found)
        return nullptr;
    *type = found->type;
    return b.names.data() + found->offset;
}

void look_at_entries(search_state& search, bool (*listed)(const char* name, bool is_folder))
{
    const search_buffers& b = search.buffers;
    search.looked.assign(b.items.size(), looked_entry{});
    for (std::size_t place = 0; place < b.items.size(); ++place) {
        const auto& it = b.items[place];
        const char* name = b.names.data() + it.offset;
        if (std::strlen(name) >= sizeof search_record::name || it.type == unreadable_entry)
            continue;
        looked_entry& seen = search.looked[place];
        bool settled = kind_settled(it.type);
        if (settled && !(listed && listed(name, it.type == DT_DIR)))
            continue;
        struct stat st;
        if (fstatat(search.fd, name, &st, 0) == 0)
            seen = look_of(search, it.type, st);
        else
            seen.state = looked_entry::unreadable;
    }
}

namespace {

// Whether the entry at a place of a search looked at is a folder, as the
// folder gives its kind or the look at it found; none when neither tells.
std::optional<bool> folder_at(const search_state& search, std::size_t place)
{
    const auto& it = search.buffers.items[place];
    if (kind_settled(it.type))
        return it.type == DT_DIR;
    if (place < search.looked.size() && search.looked[place].state == looked_entry::looked)
        return (search.looked[place].attrib & attr_directory) != 0;
    return std::nullopt;
}

}  // namespace

void note_entries(search_state& search, bool (*listed)(const char* name, bool is_folder), prepared_text* made,
                  decltype(read_plan::note) note, decltype(read_plan::line) line,
                  decltype(read_plan::archive) archive, const diz_reader& read_diz)
{
    // A folder's lines take about three times its names; past this the walk
    // makes them itself, and reads the archives' FILE_ID.DIZ itself, so
    // that however many entries a folder read ahead has, its lines and the
    // bytes of those members add at most this much to it.
    constexpr std::size_t most_bytes = std::size_t{1} << 20;
    const search_buffers& b = search.buffers;
    if (made && note)
        search.notes.assign(b.items.size(), search_state::no_note);
    if (line) {
        search.lines.clear();
        search.line_at.assign(b.items.size() + 1, 0);
    }
    if (archive && read_diz) {
        search.diz.clear();
        search.diz_of.assign(b.items.size(), {});
    } else {
        archive = nullptr;
    }
    for (std::size_t place = 0; place < b.items.size(); ++place) {
        if (line)
            search.line_at[place] = static_cast<std::uint32_t>(search.lines.size());
        const auto& it = b.items[place];
        const char* name = b.names.data() + it.offset;
        if (std::strlen(name) >= sizeof search_record::name || it.type == unreadable_entry)
            continue;
        std::optional<bool> is_folder = folder_at(search, place);
        if (!is_folder || (listed && !listed(name, *is_folder)))
            continue;
        // A line is made from the note: without one, the walk looks the
        // description up itself and makes the line too.
        std::uint32_t noted = 0;
        bool described = !made;
        if (made && note && note(*made, name, noted)) {
            search.notes[place] = noted;
            described = true;
        }
        const looked_entry& seen = search.looked[place];
        if (!described || seen.state != looked_entry::looked || search.lines.size() + search.diz.size() > most_bytes)
            continue;
        bool entry_is_folder = (seen.attrib & attr_directory) != 0;
        diz_ahead diz;
        std::optional<archive_kind> kind;
        if (archive && (kind = archive(made, noted, name, entry_is_folder, seen.modified))) {
            search_state::diz_slot& slot = search.diz_of[place];
            std::optional<std::string> bytes = read_diz(name, it.type == DT_REG, *kind);
            slot.state = bytes ? search_state::diz_slot::found : search_state::diz_slot::none;
            if (bytes) {
                slot.at = static_cast<std::uint32_t>(search.diz.size());
                slot.size = static_cast<std::uint32_t>(bytes->size());
                search.diz += *bytes;
                diz.bytes = std::string_view(search.diz).substr(slot.at, slot.size);
            }
            diz.read = true;
        }
        if (!line)
            continue;
        std::size_t before = search.lines.size();
        if (!line(made, noted, name, entry_is_folder, seen.size, seen.date, seen.time, diz, search.lines))
            search.lines.resize(before);
    }
    if (line)
        search.line_at[b.items.size()] = static_cast<std::uint32_t>(search.lines.size());
}

std::vector<std::string> folders_of(const search_state& search, bool (*walked_into)(const char* name))
{
    std::vector<std::string> folders;
    const search_buffers& b = search.buffers;
    for (std::size_t place = 0; place < b.items.size(); ++place) {
        const auto& it = b.items[place];
        const char* name = b.names.data() + it.offset;
        if (std::strlen(name) >= sizeof search_record::name || it.type == unreadable_entry)
            continue;
        if (folder_at(search, place).value_or(false) && (!walked_into || walked_into(name)))
            folders.emplace_back(name);
    }
    return folders;
}

int resume_search(std::unique_ptr<search_state> search, search_record& record)
{
    search->next = 0;
    record.state = std::move(search);
    return find_next(record);
}

folder_ahead::folder_ahead() = default;
folder_ahead::~folder_ahead() = default;

}  // namespace posix

}  // namespace lumbra::host
