// A search read ahead of the walk: the entries of a folder read in one go,
// looked at as the walk will need them, and the folders below it told;
// then handed to the walk as a search of its own.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/host_search_parts.h"
#include "run/names.h"

namespace lumbra::host {

using namespace search_parts;

namespace posix {

// The caller's descriptor stays the caller's: collect is told that the search does not own it, so
// ending the search won't close it. False means that the folder could not be read whole, and
// ahead.search is then null.
bool read_search(folder_ahead& ahead, int fd, const std::string* watched_path, const std::uint64_t* owner)
{
    ahead.search = collect(fd, false, watched_path, "*.*", 255, search_detail::on_demand, owner);
    return ahead.search != nullptr;
}

// The search's buffers go to the spare ones of the thread that calls this.
void let_search_go(folder_ahead& ahead) { ahead.search.reset(); }

// An exact spelling wins over one that differs in case. The pointer returned lies in the search's
// own names, so it lasts only as long as they do; on null, *type is left as it was.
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
        // The first match by folding is only remembered, as the exact one may still follow: asked
        // for "menu" among "MENU" and "menu", the loop goes on to the second.
        if (!found && equal_folded(entry, name))
            found = &it;
    }
    if (!found)
        return nullptr;
    *type = found->type;
    return b.names.data() + found->offset;
}

namespace {

// Looks at the entries of a search from one place up to another.
void look_between(search_state& search, const entry_rules& rules, std::size_t from, std::size_t to)
{
    // Writes only the looks from one place up to the other, so threads given separate ranges need
    // no lock.
    const search_buffers& b = search.buffers;
    for (std::size_t place = from; place < to; ++place) {
        const auto& it = b.items[place];
        const char* name = b.names.data() + it.offset;
        if (it.length >= sizeof search_record::name || it.type == unreadable_entry)
            continue;
        bool settled = kind_settled(it.type);
        // The rules need to know whether the entry is a folder, so one of unsettled kind, such as
        // a link, is looked at whatever its name.
        if (settled && !rules.listed(name, it.type == DT_DIR))
            continue;
        looked_entry& seen = search.looked[place];
        struct stat st;
        if (fstatat(search.fd, name, &st, 0) == 0)
            seen = look_of(search, it.type, st);
        else
            seen.state = looked_entry::unreadable;
    }
}

// Pieces big enough that a thread started for them pays for itself many
// times over; each thread writes the looks of its own pieces.
constexpr std::size_t piece = 2048;

}  // namespace

void look_at_entries(search_state& search, const entry_rules& rules)
{
    search.looked.assign(search.buffers.items.size(), looked_entry{});
    look_between(search, rules, 0, search.looked.size());
}

// Looks shared out among threads. The rules are copied, but the search is held by reference and
// must outlive this; the destructor finishes the work, as destroying a thread not yet joined would
// end the process.
struct pending_looks {
    search_state& search;
    entry_rules rules;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> helpers;

    pending_looks(search_state& s, const entry_rules& r) : search(s), rules(r), count(s.looked.size()) {}
    pending_looks(const pending_looks&) = delete;
    pending_looks& operator=(const pending_looks&) = delete;
    ~pending_looks() { finish(); }

    void take_pieces()
    {
        // Each fetch_add gives a piece to one thread alone. With 5000 entries the pieces start at
        // 0, 2048 and 4096, the last one ending at 5000; the next start, 6144, ends the loop.
        for (std::size_t at; (at = next.fetch_add(piece)) < count;)
            look_between(search, rules, at, std::min(count, at + piece));
    }
    void finish()
    {
        // The calling thread works too, so every piece gets done even when no helper was started;
        // the joins then wait for pieces still in other hands.
        take_pieces();
        for (auto& t : helpers)
            t.join();
        // Emptied so that the destructor's own call finds no thread to join a second time.
        helpers.clear();
    }
};

void start_looks(folder_ahead& ahead, const entry_rules& rules, int threads)
{
    search_state& search = *ahead.search;
    std::size_t count = search.buffers.items.size();
    // Below 4096 entries there would be no second full piece for a helper, so all is done here and
    // the folders are known at once.
    if (threads <= 1 || count < 2 * piece) {
        look_at_entries(search, rules);
        ahead.folders = folders_of(search, rules);
        return;
    }
    // Sized before any thread starts, and not to be resized while they write into it.
    search.looked.assign(count, looked_entry{});
    auto looks = std::make_unique<pending_looks>(search, rules);
    pending_looks* p = looks.get();
    // Threads that cannot be started are done without: their pieces are
    // taken when the looks are finished.
    try {
        // One thread is left out for the one that finishes. With 8 threads and 10000 entries this
        // is min(7, 4 - 1) = 3 helpers; the count checked above keeps the subtraction from
        // wrapping.
        std::size_t wanted = std::min(static_cast<std::size_t>(threads) - 1, count / piece - 1);
        p->helpers.reserve(wanted);
        for (std::size_t i = 0; i < wanted; ++i)
            p->helpers.emplace_back([p] {
                // An alternate signal stack belongs to one thread, so each helper sets up its own
                // for the fault handlers.
                thread_fault_stack stack;
                p->take_pieces();
            });
    } catch (const std::exception&) {
    }
    ahead.looking = std::move(looks);
}

// Must run before the looks or the folders are used after start_looks. The folders are told only
// once all threads are joined, and before the reset frees the rules they need; a second call does
// nothing.
void folder_ahead::finish_looks()
{
    if (!looking)
        return;
    looking->finish();
    folders = folders_of(*search, looking->rules);
    looking.reset();
}

std::size_t entries_found(const search_state& search) { return search.buffers.items.size(); }

namespace {

// Whether the entry at a place of a search looked at is a folder, as the
// folder gives its kind or the look at it found; none when neither tells.
std::optional<bool> folder_at(const search_state& search, std::size_t place)
{
    const auto& it = search.buffers.items[place];
    if (kind_settled(it.type))
        return it.type == DT_DIR;
    // The looks may be empty, for a search whose entries were not looked at.
    if (place < search.looked.size() && search.looked[place].state == looked_entry::looked)
        return (search.looked[place].attrib & attr_directory) != 0;
    return std::nullopt;
}

}  // namespace

// Needs a look slot for each item, so the looks must have been set up and finished first. One
// entry object is refilled for each call, so the callback must copy it to keep it.
void each_entry(const search_state& search, const std::function<void(const ahead_entry&)>& each)
{
    const search_buffers& b = search.buffers;
    ahead_entry entry;
    for (std::size_t place = 0; place < b.items.size(); ++place) {
        const auto& it = b.items[place];
        const char* name = b.names.data() + it.offset;
        if (it.length >= sizeof search_record::name || it.type == unreadable_entry)
            continue;
        std::optional<bool> is_folder = folder_at(search, place);
        if (!is_folder)
            continue;
        entry.place = place;
        entry.name = name;
        entry.plain_file = it.type == DT_REG;
        entry.is_folder = *is_folder;
        const looked_entry& seen = search.looked[place];
        entry.looked = seen.state == looked_entry::looked;
        entry.size = seen.size;
        entry.date = seen.date;
        entry.time = seen.time;
        entry.modified = seen.modified;
        // The look is later than the reading of the folder, so its word on the kind counts.
        if (entry.looked)
            entry.is_folder = (seen.attrib & attr_directory) != 0;
        each(entry);
    }
}

std::vector<std::string> folders_of(const search_state& search, const entry_rules& rules)
{
    std::vector<std::string> folders;
    const search_buffers& b = search.buffers;
    for (std::size_t place = 0; place < b.items.size(); ++place) {
        const auto& it = b.items[place];
        const char* name = b.names.data() + it.offset;
        if (it.length >= sizeof search_record::name || it.type == unreadable_entry)
            continue;
        // An entry whose kind nobody could tell is not walked into; a link to a folder is, once
        // looked at.
        if (folder_at(search, place).value_or(false) && rules.walked_into(name))
            folders.emplace_back(name);
    }
    return folders;
}

int resume_search(std::unique_ptr<search_state> search, search_record& record)
{
    // find_next moves on from this place, so the record gets the first entry, or a non-zero result
    // when the search is empty.
    search->next = 0;
    record.state = std::move(search);
    return find_next(record);
}

// Defined here, where pending_looks is a complete type.
folder_ahead::folder_ahead() = default;
folder_ahead::~folder_ahead() = default;

}  // namespace posix

// Only the name's letters are folded, so the names in skipped must be folded already.
bool entry_rules::skipped_control_file(const char* name) const
{
    for (const std::string& control : skipped) {
        if (control.empty())
            continue;
        const char* c = control.c_str();
        for (const char* n = name;; ++n, ++c) {
            // The closing zeros are compared as well, so a name that merely begins with a control
            // file's name does not match.
            if (fold_letter(*n) != *c)
                break;
            if (*c == '\0')
                return true;
        }
    }
    return false;
}

bool entry_rules::listed(const char* name, bool is_folder) const
{
    if (name[0] == '.' || (name[0] == '@' && !hidden_files))
        return false;
    return !((is_folder && (new_only || !list_dirs)) || skipped_control_file(name));
}

}  // namespace lumbra::host
