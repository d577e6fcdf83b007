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
#include "console/host_search_parts.h"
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

// A name's sort key (search_item::key): a sort compares keys, and the
// names themselves only where those are equal.
std::uint64_t sort_key_of(const char* name, std::size_t length)
{
    constexpr std::size_t key_bytes = 8;
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < key_bytes; ++i)
        key = key << 8 | (i < length ? static_cast<unsigned char>(fold_letter(name[i])) : 0u);
    return key;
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

thread_local spare_buffers spare;

namespace search_parts {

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

}  // namespace search_parts

search_record::search_record() = default;
search_record::~search_record() = default;

namespace search_parts {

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
                                      std::string_view pattern_text, int attrib_mask, search_detail detail,
                                      const std::uint64_t* owner)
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
        b.items.push_back({b.names.size(), sort_key_of(name, len), static_cast<std::uint16_t>(len), type});
        b.names.insert(b.names.end(), name, name + len + 1);
    });
    if (!whole)
        return nullptr;
    struct stat folder_st;
    if (watched_path && posix::trust_checks() && owner) {
        state->watched = true;
        state->owner = static_cast<uid_t>(*owner);
    } else if (watched_path && posix::trust_checks() && fstat(fd, &folder_st) == 0) {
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
        if (x.key != y.key)
            return x.key < y.key;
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

}  // namespace search_parts

using namespace search_parts;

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
        std::size_t len = it.length;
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
        record.place = place;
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

int folder::find_every(search_record& record) const
{
    constexpr int every_attribute = 255;
    // The entries read with the folder serve its first such search once;
    // a failure to read them is that search's failure.
    if (ahead_) {
        record.state.reset();
        if (ahead_->search_failed) {
            ahead_->search_failed = false;
            return search_failed;
        }
        if (ahead_->entries && ahead_->search) {
            ahead_->finish_looks();
            ahead_->search->spent = &ahead_->spent_search;
            return posix::resume_search(std::move(ahead_->search), record);
        }
    }
    return find_first("*.*", every_attribute, record, search_detail::on_demand);
}

int folder::find_first(const char* pattern, int attrib_mask, search_record& record, search_detail detail) const
{
    record.state.reset();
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

}  // namespace lumbra::host
