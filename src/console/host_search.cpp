// The directory search: the names of a folder, filtered and put in search
// order, each search in its own record so that searches nest.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "console/dos_formats.h"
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

// One local-time conversion per distinct modification time in a row: the
// entries of a folder often share one.
dos_stamp stamp_of(time_t when)
{
    static time_t last_when = 0;
    static dos_stamp last_stamp = {0, 0};
    static bool have_last = false;
    if (have_last && when == last_when)
        return last_stamp;
    struct tm tm;
    dos_stamp stamp;
    if (!localtime_r(&when, &tm))
        stamp = when < 0 ? pack_dos_stamp(1970, 1, 1, 0, 0, 0) : pack_dos_stamp(9999, 1, 1, 0, 0, 0);
    else
        stamp = pack_dos_stamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                               tm.tm_sec);
    last_when = when;
    last_stamp = stamp;
    have_last = true;
    return stamp;
}

}  // namespace

// The kind of an entry whose target could not be read: passed over.
constexpr unsigned char unreadable_entry = 0xFF;

struct search_state {
    DIR* dir = nullptr;
    std::vector<char> names;  // every name, zero-terminated, one after another
    struct item {
        std::size_t offset;
        unsigned char type;
    };
    std::vector<item> items;
    std::size_t next = 0;
    int mask = 0;
    search_detail detail = search_detail::full;

    ~search_state()
    {
        if (dir)
            closedir(dir);
    }
};

search_record::search_record() = default;
search_record::~search_record() = default;

namespace {

// Reads, filters and sorts the names of an open folder into the record.
int start_search(DIR* dir, std::string_view pattern_text, int attrib_mask, search_record& record,
                 search_detail detail)
{
    auto state = std::make_unique<search_state>();
    state->dir = dir;
    state->mask = attrib_mask;
    state->detail = detail;
    std::string pattern(pattern_text);
    while (struct dirent* e = readdir(dir)) {
        // No DOS path can name an entry holding a backslash.
        if (std::strchr(e->d_name, '\\') || !pattern_matches(pattern.c_str(), e->d_name))
            continue;
        std::size_t len = std::strlen(e->d_name);
        state->items.push_back({state->names.size(), e->d_type});
        state->names.insert(state->names.end(), e->d_name, e->d_name + len + 1);
    }
    if (detail == search_detail::kind_only) {
        // Settle every entry's kind now and let the folder go, so a search
        // held open across a deep walk keeps no descriptor.
        int fd = dirfd(dir);
        for (auto& it : state->items) {
            if (it.type == DT_DIR || it.type == DT_REG)
                continue;
            struct stat st;
            const char* name = state->names.data() + it.offset;
            if (fstatat(fd, name, &st, 0) != 0)
                it.type = unreadable_entry;
            else
                it.type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        closedir(dir);
        state->dir = nullptr;
    }
    const char* base = state->names.data();
    std::sort(state->items.begin(), state->items.end(),
              [base](const search_state::item& a, const search_state::item& b) {
                  return compare_folded(base + a.offset, base + b.offset) < 0;
              });
    record.state = std::move(state);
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
    auto spelled = posix::host_path(dos_folder);
    if (!spelled)
        return 1;
    DIR* dir = opendir(spelled->empty() ? "." : spelled->c_str());
    if (!dir && (errno == ENOENT || errno == ENOTDIR)) {
        auto path = posix::resolve_dos(dos_folder, false);
        if (path)
            dir = opendir(path->c_str());
    }
    if (!dir)
        return 1;
    return start_search(dir, last, attrib_mask, record, detail);
}

int find_next(search_record& record)
{
    search_state* s = record.state.get();
    if (!s)
        return 1;
    int fd = s->dir ? dirfd(s->dir) : -1;
    while (s->next < s->items.size()) {
        const auto& it = s->items[s->next++];
        const char* name = s->names.data() + it.offset;
        std::size_t len = std::strlen(name);
        if (len >= sizeof record.name)
            continue;
        bool is_dir;
        if (it.type == unreadable_entry)
            continue;
        if (s->detail == search_detail::kind_only) {
            is_dir = it.type == DT_DIR;
            record.size = 0;
            record.date = record.time = 0;
        } else {
            // Links are followed; an entry whose target cannot be read is
            // passed over.
            struct stat st;
            if (fstatat(fd, name, &st, 0) != 0)
                continue;
            is_dir = S_ISDIR(st.st_mode);
            record.size = is_dir ? 0 : static_cast<std::int64_t>(st.st_size);
            dos_stamp stamp = stamp_of(st.st_mtim.tv_sec);
            record.date = stamp.date;
            record.time = stamp.time;
        }
        if (is_dir && !(s->mask & attr_directory))
            continue;
        record.attrib = is_dir ? attr_directory : 0;
        std::memcpy(record.name, name, len + 1);
        return 0;
    }
    record.state.reset();
    return 1;
}

int folder::find_first(const char* pattern, int attrib_mask, search_record& record, search_detail detail) const
{
    record.state.reset();
    int fd = ::openat(handle_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 1;
    }
    return start_search(dir, pattern, attrib_mask, record, detail);
}

}  // namespace lumbra::host
