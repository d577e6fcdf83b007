// The search's own parts that its two files share (host_search.cpp: the
// search of a folder; host_search_ahead.cpp: a search read ahead of the
// walk). Private to the search service.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/host_posix.h"

namespace lumbra::host {

// The kind of an entry whose target could not be read: passed over.
constexpr unsigned char unreadable_entry = 0xFF;

struct search_item {
    std::size_t offset;
    // The name's first eight bytes folded, the first the highest and zeros
    // past its end: two names of different keys sort as their keys do.
    std::uint64_t key;
    std::uint16_t length;  // of the name, without its zero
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

// The spare buffers of the calling thread.
extern thread_local spare_buffers spare;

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

namespace search_parts {

// The details of an entry from a look at it.
posix::looked_entry details_of(const struct stat& st);
// The same, or unreadable for a file linked in by another user.
posix::looked_entry look_of(const search_state& s, unsigned char type, const struct stat& st);
void fill_details(const posix::looked_entry& seen, search_record& record);
// An entry whose kind the folder gives, so it needs no look for it.
inline bool kind_settled(unsigned char type) { return type == DT_DIR || type == DT_REG; }
// Reads, filters and sorts the names of the folder open on fd; null when
// the host failed to read it whole. owner: the folder's, where a look at it
// just now gave it, so that it is not looked at again.
std::unique_ptr<search_state> collect(int fd, bool own_fd, const std::string* watched_path,
                                      std::string_view pattern_text, int attrib_mask, search_detail detail,
                                      const std::uint64_t* owner = nullptr);

}  // namespace search_parts
}  // namespace lumbra::host
