// The directory search: the names of a folder, filtered and put in search
// order, each search in its own record so that searches nest. A folder is
// read from its descriptor in one pass, into buffers that later searches
// reuse, so a walk allocates nothing per folder once it has seen its
// biggest one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "formats/dos_formats.h"
#include "console/host_posix.h"
#include "run/names.h"

namespace lumbra::host {
namespace {

// Wildcards of the last component of a search pattern, DOS style but case
// blind: "*" and "*.*" take every name.
bool pattern_matches(const char* pattern, const char* name)
{
    if (std::strcmp(pattern, "*.*") == 0 || std::strcmp(pattern, "*") == 0)
        return true;
    if (*pattern == '\0')
        return *name == '\0';
    if (*pattern == '*')
        return pattern_matches(pattern + 1, name) || (*name && pattern_matches(pattern, name + 1));
    if (*name == '\0')
        return false;
    if (*pattern == '?' || fold_letter(*pattern) == fold_letter(*name))
        return pattern_matches(pattern + 1, name + 1);
    return false;
}

// The DOS stamp of a modification time, in local time. The local time of
// a moment comes from the per-day offsets the clock keeps (the time zone
// rules take a lock of the C library's, and the threads that read folders
// would queue on it); a moment so far out that the rules may not reach it
// asks them itself.
dos_stamp stamp_of(time_t when)
{
    constexpr std::int64_t far_out = std::int64_t{1} << 40;
    if (when > -far_out && when < far_out) {
        local_stamp t = local_stamp_of({static_cast<std::int64_t>(when), 0});
        return pack_dos_stamp(t.year, t.month, t.day, t.hour, t.minute, t.second);
    }
    struct tm tm;
    if (!localtime_r(&when, &tm))
        return when < 0 ? pack_dos_stamp(1970, 1, 1, 0, 0, 0) : pack_dos_stamp(9999, 1, 1, 0, 0, 0);
    return pack_dos_stamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

namespace posix {

#ifdef SYS_getdents64
// The raw entries of the folder open on fd, straight from the kernel: no
// stream is set up over the descriptor, so reading costs the reads alone.
// Each record holds its length at byte 16, its type at 18, its name from 19.
bool read_entries(int fd, const std::function<void(const char*, unsigned char)>& take)
{
    alignas(8) thread_local char buffer[32 * 1024];
    for (;;) {
        ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A folder removed while it is read has no entries left: that is
        // no failure of the host.
        if (n == 0 || (n < 0 && errno == ENOENT))
            return true;
        if (n < 0)
            return false;
        for (ssize_t at = 0; at < n;) {
            unsigned short length;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            take(buffer + at + 19, static_cast<unsigned char>(buffer[at + 18]));
            at += length;
        }
    }
}
#else
// Elsewhere through a stream over a second descriptor of the folder.
bool read_entries(int fd, const std::function<void(const char*, unsigned char)>& take)
{
    int own = ::dup(fd);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        if (own >= 0)
            ::close(own);
        return false;
    }
    errno = 0;
    while (struct dirent* e = ::readdir(dir))
        take(e->d_name, e->d_type);
    bool whole = errno == 0 || errno == ENOENT;
    ::closedir(dir);
    return whole;
}
#endif

}  // namespace posix

namespace {

// The kind of an entry whose target could not be read: passed over.
constexpr unsigned char unreadable_entry = 0xFF;

struct search_item {
    std::size_t offset;
    unsigned char type;
};

// Every name of one folder, zero-terminated one after another, and its
// items in search order.
struct search_buffers {
    std::vector<char> names;
    std::vector<search_item> items;
};

// Buffers of searches that ended, kept for the next ones; a fixed number,
// so that giving them back never needs memory. Each thread keeps its own.
struct spare_buffers {
    std::array<search_buffers, 4> kept;
    std::size_t count = 0;

    search_buffers take()
    {
        if (count == 0)
            return {};
        return std::move(kept[--count]);
    }
    void give_back(search_buffers&& buffers)
    {
        if (count == kept.size())
            return;
        buffers.names.clear();
        buffers.items.clear();
        kept[count++] = std::move(buffers);
    }
};

thread_local spare_buffers spare;

posix::looked_entry details_of(const struct stat& st)
{
    posix::looked_entry seen;
    bool is_dir = S_ISDIR(st.st_mode);
    seen.state = posix::looked_entry::looked;
    seen.attrib = is_dir ? attr_directory : 0;
    seen.size = is_dir ? 0 : static_cast<std::int64_t>(st.st_size);
    dos_stamp stamp = stamp_of(st.st_mtim.tv_sec);
    seen.date = stamp.date;
    seen.time = stamp.time;
    seen.modified = posix::time_of(st.st_mtim);
    return seen;
}

void fill_details(const posix::looked_entry& seen, search_record& record)
{
    record.attrib = seen.attrib;
    record.size = seen.size;
    record.date = seen.date;
    record.time = seen.time;
    record.modified = seen.modified;
}

// An entry whose kind the folder gives, so it needs no look for it.
bool kind_settled(unsigned char type) { return type == DT_DIR || type == DT_REG; }

}  // namespace

struct search_state {
    int fd = -1;            // the folder, while entries are still looked at
    bool own_fd = false;    // opened for this search alone
    search_buffers buffers = spare.take();
    std::size_t next = 0;
    int mask = 0;
    search_detail detail = search_detail::full;
    // A watched folder of a run as root, and its owner: a file of another
    // user's linked into it is no entry (see planted_here).
    bool watched = false;
    uid_t owner = 0;
    bool have_details = false;  // the current entry was looked at already
    // For a search read ahead: what the look at each entry (by its place in
    // search order) found, so the search hands it on without looking again.
    std::vector<posix::looked_entry> looked;
    // And what the read plan noted of each entry, no_note where nothing.
    static constexpr std::uint32_t no_note = UINT32_MAX;
    std::vector<std::uint32_t> notes;
    // And the lines the read plan made: the line of the entry at a place
    // runs from line_at[place] to line_at[place + 1] in lines.
    std::string lines;
    std::vector<std::uint32_t> line_at;
    // And the FILE_ID.DIZ of each archive read ahead, its bytes in diz.
    struct diz_slot {
        std::uint32_t at = 0, size = 0;
        enum : unsigned char { not_read, none, found } state = not_read;
    };
    std::string diz;
    std::vector<diz_slot> diz_of;
    // For a search read ahead: where it goes once at its end, so that it is
    // freed with its folder (by a reading thread) rather than by the walk.
    std::unique_ptr<search_state>* spent = nullptr;

    search_state() = default;
    search_state(const search_state&) = delete;
    search_state& operator=(const search_state&) = delete;
    ~search_state()
    {
        let_folder_go();
        spare.give_back(std::move(buffers));
    }
    void let_folder_go()
    {
        if (own_fd && fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

search_record::search_record() = default;
search_record::~search_record() = default;

namespace {

// What a look at an entry of a search found (st: the entry, links
// followed): its details, or unreadable for a file linked in by another
// user. A link's target is not the folder's, and is held to the rules of
// its own folder when it is opened.
posix::looked_entry look_of(const search_state& s, unsigned char type, const struct stat& st)
{
    if (type != DT_LNK && posix::linked_in(st, s.watched, s.owner)) {
        posix::looked_entry refused;
        refused.state = posix::looked_entry::unreadable;
        return refused;
    }
    return details_of(st);
}

// Reads, filters and sorts the names of the folder open on fd; null when
// the host failed to read it whole.
std::unique_ptr<search_state> collect(int fd, bool own_fd, const std::string* watched_path,
                                      std::string_view pattern_text, int attrib_mask, search_detail detail)
{
    auto state = std::make_unique<search_state>();
    state->fd = fd;
    state->own_fd = own_fd;
    state->mask = attrib_mask;
    state->detail = detail;
    std::string pattern(pattern_text);
    search_buffers& b = state->buffers;
    bool whole = posix::read_entries(fd, [&](const char* name, unsigned char type) {
        // No DOS path can name an entry holding a backslash.
        if (std::strchr(name, '\\') || !pattern_matches(pattern.c_str(), name))
            return;
        std::size_t len = std::strlen(name);
        b.items.push_back({b.names.size(), type});
        b.names.insert(b.names.end(), name, name + len + 1);
    });
    if (!whole)
        return nullptr;
    struct stat folder_st;
    if (watched_path && posix::trust_checks() && fstat(fd, &folder_st) == 0) {
        state->watched = true;
        state->owner = folder_st.st_uid;
    }
    if (watched_path && posix::trust_checks()) {
        // What others planted here is left out: never followed, never
        // listed. So is a link of root's that leads through something
        // planted, which following it would pass through.
        for (auto& it : b.items) {
            if (it.type == DT_DIR || it.type == DT_REG)
                continue;
            const char* name = b.names.data() + it.offset;
            struct stat st;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (posix::planted_here(st, true, fd) ||
                (S_ISLNK(st.st_mode) &&
                 posix::open_trusted(*watched_path + "/" + name, posix::open_kind::look_up, true).status !=
                     open_status::opened))
                it.type = unreadable_entry;
        }
    }
    if (detail == search_detail::kind_only) {
        // Settle every entry's kind now and let the folder go, so a search
        // held open across a deep walk keeps no descriptor.
        for (auto& it : b.items) {
            if (kind_settled(it.type) || it.type == unreadable_entry)
                continue;
            struct stat st;
            if (fstatat(fd, b.names.data() + it.offset, &st, 0) != 0)
                it.type = unreadable_entry;
            else
                it.type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        state->let_folder_go();
    }
    const char* base = b.names.data();
    std::sort(b.items.begin(), b.items.end(), [base](const search_item& x, const search_item& y) {
        return compare_folded(base + x.offset, base + y.offset) < 0;
    });
    return state;
}

int start_search(int fd, bool own_fd, const std::string* watched_path, std::string_view pattern,
                 int attrib_mask, search_record& record, search_detail detail)
{
    record.state = collect(fd, own_fd, watched_path, pattern, attrib_mask, detail);
    if (!record.state)
        return search_failed;
    return find_next(record);
}

}  // namespace

int find_first(const char* dos_pattern, int attrib_mask, search_record& record, search_detail detail)
{
    record.state.reset();
    std::string_view pat(dos_pattern);
    std::size_t cut = pat.find_last_of("\\/");
    std::string folder_part;
    std::string_view last;
    if (cut != std::string_view::npos) {
        folder_part = std::string(pat.substr(0, cut + 1));
        last = pat.substr(cut + 1);
    } else if (pat.size() >= 2 && pat[1] == ':') {
        folder_part = std::string(pat.substr(0, 2));
        last = pat.substr(2);
    } else {
        last = pat;
    }
    std::string_view dos_folder = folder_part.empty() ? std::string_view(".") : std::string_view(folder_part);
    posix::found_object found = posix::open_dos_found(dos_folder, posix::open_kind::search);
    if (found.fd < 0)
        return found.status == open_status::failed ? search_failed : 1;
    return start_search(found.fd, true, found.watched ? &found.path : nullptr, last, attrib_mask, record, detail);
}

int find_next(search_record& record)
{
    search_state* s = record.state.get();
    if (!s)
        return 1;
    const search_buffers& b = s->buffers;
    while (s->next < b.items.size()) {
        std::size_t place = s->next++;
        const auto& it = b.items[place];
        const char* name = b.names.data() + it.offset;
        std::size_t len = std::strlen(name);
        if (len >= sizeof record.name || it.type == unreadable_entry)
            continue;
        s->have_details = false;
        bool settled = s->detail == search_detail::kind_only ||
                       (s->detail == search_detail::on_demand && kind_settled(it.type));
        if (settled) {
            record.attrib = it.type == DT_DIR ? attr_directory : 0;
            record.size = 0;
            record.date = record.time = 0;
            record.modified = {};
        } else {
            // Links are followed; an entry whose target cannot be read is
            // passed over.
            posix::looked_entry seen;
            if (!s->looked.empty()) {
                seen = s->looked[place];
            } else {
                struct stat st;
                if (fstatat(s->fd, name, &st, 0) == 0)
                    seen = look_of(*s, it.type, st);
            }
            if (seen.state != posix::looked_entry::looked)
                continue;
            fill_details(seen, record);
            s->have_details = true;
        }
        if ((record.attrib & attr_directory) && !(s->mask & attr_directory))
            continue;
        std::memcpy(record.name, name, len + 1);
        record.plain_file = it.type == DT_REG;
        record.noted = place < s->notes.size() && s->notes[place] != search_state::no_note;
        record.note = record.noted ? s->notes[place] : 0;
        record.line = place + 1 < s->line_at.size()
                          ? std::string_view(s->lines).substr(s->line_at[place], s->line_at[place + 1] - s->line_at[place])
                          : std::string_view();
        record.diz = {};
        if (place < s->diz_of.size() && s->diz_of[place].state != search_state::diz_slot::not_read) {
            const search_state::diz_slot& slot = s->diz_of[place];
            record.diz.read = true;
            if (slot.state == search_state::diz_slot::found)
                record.diz.bytes = std::string_view(s->diz).substr(slot.at, slot.size);
        }
        return 0;
    }
    if (std::unique_ptr<search_state>* spent = s->spent) {
        s->spent = nullptr;
        *spent = std::move(record.state);
    }
    record.state.reset();
    return 1;
}

bool entry_details(search_record& record)
{
    search_state* s = record.state.get();
    if (!s)
        return false;
    if (s->have_details)
        return true;
    if (!s->looked.empty() && s->next > 0) {
        const posix::looked_entry& seen = s->looked[s->next - 1];
        if (seen.state == posix::looked_entry::unreadable)
            return false;
        if (seen.state == posix::looked_entry::looked) {
            fill_details(seen, record);
            s->have_details = true;
            return true;
        }
    }
    struct stat st;
    if (s->fd < 0 || fstatat(s->fd, record.name, &st, 0) != 0)
        return false;
    posix::looked_entry seen = look_of(*s, s->next > 0 ? s->buffers.items[s->next - 1].type : static_cast<unsigned char>(DT_UNKNOWN), st);
    if (seen.state != posix::looked_entry::looked)
        return false;
    fill_details(seen, record);
    s->have_details = true;
    return true;
}

int folder::find_first(const char* pattern, int attrib_mask, search_record& record, search_detail detail) const
{
    record.state.reset();
    // The entries read ahead serve the first search of all of them that
    // looks at entries on demand, as the listing's does; a failure to read
    // them is that search's failure.
    if (ahead_ && std::strcmp(pattern, "*.*") == 0 && attrib_mask == 255 && detail == search_detail::on_demand) {
        if (ahead_->search_failed) {
            ahead_->search_failed = false;
            return search_failed;
        }
        if (ahead_->entries && ahead_->search) {
            ahead_->search->spent = &ahead_->spent_search;
            return posix::resume_search(std::move(ahead_->search), record);
        }
    }
    // A second search of the folder reads it again from its start.
    if (searched_ && ::lseek(handle_, 0, SEEK_SET) != 0)
        return 1;
    searched_ = true;
    // Held by its place alone, it gives no entries, as a folder that may
    // not be read.
    if (!listable_)
        return 1;
    return start_search(handle_, false, watched_ ? &host_path_ : nullptr, pattern, attrib_mask, record, detail);
}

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
