/*
 * Decides one folder as a resumable sequence: access verdict, then descriptions table, then
 * entries, with step_ recording where to go on. decide() takes its input from a folder_reading and
 * returns early when a part is left, so a later call starts at that same part. Entries pass
 * through take_entry(), which filters them, appends their lines to shared blocks and, when details
 * are wanted, calls keep_details(). Texts are stored end to end with only sizes and end positions
 * beside them, and entry() cuts them apart again by the same order.
 */
#include "listing/decided_folder.h"

#include <cstring>

#include "listing/descriptions.h"
#include "listing/diz.h"
#include "listing/entry.h"
#include "run/names.h"
#include "run/settings.h"

namespace lumbra {
namespace {

// The room of a block of lines, and what an entry's line with its
// continuation lines is taken to need at most: a block is started anew
// when it has less left. One that needs more grows the block it is in.
// The first block is small and each next one twice the last, up to the
// room: most folders are small, and the folders held ahead of the walk
// should hold no more than their lines.
constexpr std::size_t first_line_block_room = 16 * 1024;
constexpr std::size_t line_block_room = 64 * 1024;
constexpr std::size_t longest_lines = 4096;

// With no block before it gives 16 KB, with one 32 KB, with two or more 64 KB. The same function
// also tells what an existing block was given, from its index.
std::size_t room_of_line_block(std::size_t blocks_before)
{
    std::size_t room = first_line_block_room;
    for (std::size_t i = 0; i < blocks_before && room < line_block_room; ++i)
        room *= 2;
    return room;
}

}  // namespace

void keep_walked_into(const host::entry_rules& rules, const char* name, bool is_folder, std::string& names)
{
    if (is_folder && rules.walked_into(name)) {
        names += name;
        names += '\0';
    }
}

void decided_folder::decide(folder_reading& in, const host::entry_rules& rules)
{
    const settings& s = run_settings;
    using got = folder_reading::got;
    got how = got::left;
    // The reading is asked for a ready verdict only while access is still undecided; a resumed
    // call past that step keeps the verdict it has.
    if (const access_verdict* judged = step_ == step::access ? in.judged_access() : nullptr) {
        verdict_ = *judged;
        access_ = access_state::judged;
        step_ = verdict_.listed ? step::descriptions : step::done;
    }
    if (step_ == step::access) {
        host::text_stream access = in.control_file(s.access_file.c_str(), how);
        if (how == got::left)
            return;
        // Set to done before the outcome is known, so the returns below end the deciding for good;
        // only a listed verdict moves it on. The later steps use the same pattern.
        step_ = step::done;
        if (how == got::failed) {
            access_ = access_state::failed;
            return;
        }
        // Without an access file access_ keeps its initial not_there, and neither descriptions nor
        // entries are decided.
        if (!access)
            return;
        // Its first line, read as the walk reads it from the file.
        verdict_ = judge_access_file(*access);
        access_ = access_state::judged;
        if (!verdict_.listed)
            return;
        step_ = step::descriptions;
    }
    if (step_ == step::descriptions) {
        host::text_stream descriptions = in.control_file(s.desc_file.c_str(), how);
        if (how == got::left)
            return;
        step_ = step::done;
        if (how == got::failed) {
            descriptions_ = descriptions_state::failed;
            return;
        }
        if (descriptions) {
            table_ = prepare_descriptions(*descriptions);
            if (!table_) {
                // Read again at the walk's turn, from the file itself.
                if (in.leaves()) {
                    // Undoes the done set above, so that complete() stays false and the next call
                    // asks for the descriptions file again.
                    step_ = step::descriptions;
                    return;
                }
                descriptions_ = descriptions_state::no_memory;
                return;
            }
            if (descriptions->read_failed()) {
                descriptions_ = descriptions_state::failed;
                return;
            }
            descriptions_ = descriptions_state::there;
        }
        // Reached without a descriptions file too: table_ is then null and the entries are decided
        // without it.
        step_ = step::entries;
    }
    if (step_ == step::entries) {
        // take_entry() appends to the members and nothing here takes that back, so a reading that
        // answers left must do so before telling any entry; otherwise the resumed call would add
        // them twice.
        how = in.each_entry([&](const folder_entry& e) { take_entry(in, rules, e); });
        if (how == got::left)
            return;
        step_ = step::done;
        if (how == got::failed) {
            search_failed_ = true;
            return;
        }
        if (interest_.offline && table_)
            offline_names_in(*table_, found_, offline_);
    }
}

void decided_folder::take_entry(folder_reading& in, const host::entry_rules& rules, const folder_entry& e)
{
    const settings& s = run_settings;
    std::uint32_t note = 0;
    if (table_) {
        note_description(*table_, e.name, note);
        // Every name the folder holds, listed or not, keeps its description
        // from the names gone.
        if (interest_.offline && note)
            found_.push_back(note);
    }
    // Comes before the filters below, so a sub-directory that gets no line of its own can still be
    // walked into.
    keep_walked_into(rules, e.name, e.found_folder, subs_);
    if (!rules.listed(e.name, e.found_folder) || !e.looked)
        return;
    // In a new-files run folders get no line, and a file dated exactly new_since is left out as
    // well.
    if (rules.new_only && (e.is_folder || !(e.modified > s.new_since)))
        return;
    diz_read read;
    std::optional<std::string> diz_bytes;
    if (std::optional<host::archive_kind> kind =
            archive_for_line(table_.get(), note, e.name, e.is_folder, e.modified)) {
        diz_bytes = in.diz(e, *kind);
        // Set even when the archive gave no bytes, which keeps a fruitless read apart from one
        // never made.
        read.read = true;
        if (diz_bytes)
            read.bytes = *diz_bytes;
    }
    entry_description description;
    std::optional<diz_description> held;
    // The first block, of 16384 bytes, takes another entry while it holds 12288 or fewer; at 12289
    // the next block is begun, with 32768 reserved.
    if (line_blocks_.empty() ||
        line_blocks_.back().size() + longest_lines > room_of_line_block(line_blocks_.size() - 1)) {
        std::size_t room = room_of_line_block(line_blocks_.size());
        line_blocks_.emplace_back();
        line_blocks_.back().reserve(room);
    }
    std::string& block = line_blocks_.back();
    // An entry refused here gets no line end, no details and no count, but its sub-directory name
    // and its found description stay noted.
    if (!prepare_entry_line(table_.get(), note, e.name, e.is_folder, e.size, e.date, e.time, read, block, description,
                            held))
        return;
    // Only the end is kept, since entry() finds the start from the line before. The details must
    // be added in the same pass, so that details_[i] and line_ends_[i] describe the same entry.
    line_ends_.push_back({static_cast<std::uint32_t>(line_blocks_.size() - 1), static_cast<std::uint32_t>(block.size())});
    if (interest_.entry_details)
        keep_details(e, description);
    if (!e.is_folder) {
        ++files_;
        bytes_ += static_cast<std::uint64_t>(e.size);
    }
}

// Appends name, shown name, description and continuation lines in the order entry() reads them
// back; changing one side means changing the other. Positions are kept instead of views because
// details_text_ may move as it grows.
void decided_folder::keep_details(const folder_entry& e, const entry_description& description)
{
    kept_details k;
    k.at = static_cast<std::uint32_t>(details_text_.size());
    std::string_view name(e.name);
    k.name_size = static_cast<std::uint32_t>(name.size());
    details_text_ += name;
    // The name as the line shows it: lower-cased, then masked as shown.
    std::string folded(name), masked;
    fold_letters(folded.data());
    std::string_view shown = shown_name(folded, masked);
    k.shown_size = static_cast<std::uint32_t>(shown.size());
    details_text_ += shown;
    k.described = description.found;
    k.text_size = static_cast<std::uint32_t>(description.text.size());
    details_text_ += description.text;
    // An index into more_, where the sizes of the continuation lines stand, and not a position in
    // the text.
    k.more_at = static_cast<std::uint32_t>(more_.size());
    k.more_count = static_cast<std::uint32_t>(description.more.size());
    for (std::string_view text : description.more) {
        more_.push_back(static_cast<std::uint32_t>(text.size()));
        details_text_ += text;
    }
    k.directory = e.is_folder;
    k.size = e.is_folder ? 0 : e.size;
    k.date = e.date;
    k.time = e.time;
    k.modified = e.modified;
    details_.push_back(k);
}

// The index must be below listed(); it is not checked. The views point into this object's own
// strings, so they last no longer than it does and may dangle if deciding goes on.
decided_entry decided_folder::entry(std::size_t i, std::vector<std::string_view>& more) const
{
    decided_entry d;
    const line_end& ends = line_ends_[i];
    // A line starts where the one before ended, or at 0 when it is the first of its block. With
    // ends 100 and 180 in block 0 and 60 in block 1, entry 1 is bytes 100 to 179 and entry 2
    // starts at 0.
    std::uint32_t from = i > 0 && line_ends_[i - 1].block == ends.block ? line_ends_[i - 1].end : 0;
    d.line = std::string_view(line_blocks_[ends.block]).substr(from, ends.end - from);
    more.clear();
    // Without entry details details_ is empty, and just the line is filled in.
    if (i >= details_.size())
        return d;
    const kept_details& k = details_[i];
    std::string_view text(details_text_);
    std::size_t at = k.at;
    d.name = text.substr(at, k.name_size);
    at += k.name_size;
    d.shown = text.substr(at, k.shown_size);
    at += k.shown_size;
    // A description that was found but is empty gives an empty text, while none found leaves the
    // optional unset.
    if (k.described)
        d.description = text.substr(at, k.text_size);
    at += k.text_size;
    d.directory = k.directory;
    d.size = k.size;
    d.date = k.date;
    d.time = k.time;
    d.modified = k.modified;
    // The continuation lines follow the description's text.
    for (std::uint32_t n = 0; n < k.more_count; ++n) {
        more.push_back(text.substr(at, more_[k.more_at + n]));
        at += more_[k.more_at + n];
    }
    return d;
}

}  // namespace lumbra
