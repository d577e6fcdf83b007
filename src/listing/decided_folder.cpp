#include "listing/decided_folder.h"

#include "listing/descriptions.h"
#include "listing/entry.h"
#include "run/names.h"

namespace lumbra {
namespace {

// A folder's lines take about three times its names; past this the walk
// makes them itself, and reads the archives' FILE_ID.DIZ itself, so that
// however many entries a folder's value has, its lines and the bytes of
// those members add at most this much to it.
constexpr std::size_t most_bytes = std::size_t{1} << 20;

}  // namespace

std::unique_ptr<decided_folder> decided_folder::of_descriptions(std::optional<std::string_view> bytes, bool no_file,
                                                                bool with_details)
{
    auto made = std::make_unique<decided_folder>();
    made->with_details_ = with_details;
    if (no_file)
        return made;
    if (!bytes)
        return nullptr;
    // Made from the very bytes the walk would read.
    made->table_ = prepare_descriptions(*host::open_text_bytes(std::string(*bytes), {}, false));
    if (!made->table_)
        return nullptr;
    return made;
}

void decided_folder::decide_access(host::folder::part part, std::optional<std::string_view> bytes)
{
    if (part == host::folder::part::not_there) {
        access_ = access_state::not_there;
    } else if (part == host::folder::part::failed) {
        access_ = access_state::failed;
    } else if (part == host::folder::part::there && bytes) {
        // Its first line, read as the walk would read it from the file.
        verdict_ = judge_access_file(*host::open_text_bytes(*bytes));
        access_ = access_state::judged;
    }
}

decided_folder::slot& decided_folder::at(std::size_t place)
{
    if (place >= slots_.size())
        slots_.resize(place + 1);
    return slots_[place];
}

std::optional<host::archive_kind> decided_folder::describe(const host::ahead_entry& entry)
{
    describing_ = false;
    // A line is made from the note: without one, the walk looks the
    // description up itself and makes the line too.
    std::uint32_t noted = 0;
    if (table_) {
        if (!note_description(*table_, entry.name, noted))
            return std::nullopt;
        at(entry.place).note = noted;
    }
    if (!entry.looked || lines_.size() + dizzes_.size() + details_.size() > most_bytes)
        return std::nullopt;
    describing_ = true;
    note_ = noted;
    return archive_for_line(table_.get(), noted, entry.name, entry.is_folder, entry.modified);
}

void decided_folder::make_line(const host::ahead_entry& entry, const std::optional<std::string>* diz)
{
    if (!describing_)
        return;
    describing_ = false;
    diz_read read;
    if (diz) {
        slot& s = at(entry.place);
        s.diz = *diz ? slot::found : slot::none;
        if (*diz) {
            s.diz_at = static_cast<std::uint32_t>(dizzes_.size());
            s.diz_size = static_cast<std::uint32_t>((*diz)->size());
            dizzes_ += **diz;
            read.bytes = std::string_view(dizzes_).substr(s.diz_at, s.diz_size);
        }
        read.read = true;
    }
    std::size_t before = lines_.size();
    entry_description description;
    std::optional<diz_description> held;
    if (!prepare_entry_line(table_.get(), note_, entry.name, entry.is_folder, entry.size, entry.date, entry.time, read,
                            lines_, description, held)) {
        lines_.resize(before);
        return;
    }
    slot& s = at(entry.place);
    s.line_at = static_cast<std::uint32_t>(before);
    s.line_size = static_cast<std::uint32_t>(lines_.size() - before);
    if (with_details_)
        keep_details(entry, description);
}

void decided_folder::keep_details(const host::ahead_entry& entry, const entry_description& description)
{
    if (entry.place >= details_slots_.size())
        details_slots_.resize(entry.place + 1);
    details_slot& s = details_slots_[entry.place];
    // The name as the line shows it: lower-cased, then masked as shown.
    std::string folded(entry.name), masked;
    fold_letters(folded.data());
    std::string_view name = shown_name(folded, masked);
    s.kept = true;
    s.described = description.found;
    s.details_at = static_cast<std::uint32_t>(details_.size());
    s.name_size = static_cast<std::uint32_t>(name.size());
    details_ += name;
    s.text_size = static_cast<std::uint32_t>(description.text.size());
    details_ += description.text;
    s.more_at = static_cast<std::uint32_t>(more_.size());
    s.more_count = static_cast<std::uint32_t>(description.more.size());
    for (std::string_view text : description.more) {
        more_.push_back(static_cast<std::uint32_t>(text.size()));
        details_ += text;
    }
}

bool decided_folder::details(std::size_t place, std::string_view& name, std::optional<std::string_view>& description,
                             std::vector<std::string_view>& more) const
{
    if (place >= details_slots_.size() || !details_slots_[place].kept)
        return false;
    const details_slot& s = details_slots_[place];
    std::string_view kept(details_);
    std::size_t at = s.details_at;
    name = kept.substr(at, s.name_size);
    at += s.name_size;
    description.reset();
    if (s.described)
        description = kept.substr(at, s.text_size);
    at += s.text_size;
    more.clear();
    for (std::uint32_t i = 0; i < s.more_count; ++i) {
        more.push_back(kept.substr(at, more_[s.more_at + i]));
        at += more_[s.more_at + i];
    }
    return true;
}

bool decided_folder::noted(std::size_t place, std::uint32_t& note) const
{
    if (place >= slots_.size() || slots_[place].note == slot::no_note)
        return false;
    note = slots_[place].note;
    return true;
}

std::string_view decided_folder::line(std::size_t place) const
{
    if (place >= slots_.size())
        return {};
    return std::string_view(lines_).substr(slots_[place].line_at, slots_[place].line_size);
}

diz_read decided_folder::diz(std::size_t place) const
{
    diz_read read;
    if (place >= slots_.size() || slots_[place].diz == slot::not_read)
        return read;
    read.read = true;
    if (slots_[place].diz == slot::found)
        read.bytes = std::string_view(dizzes_).substr(slots_[place].diz_at, slots_[place].diz_size);
    return read;
}

}  // namespace lumbra
