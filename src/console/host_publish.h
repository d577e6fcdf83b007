// Publication's own parts that its two files share (host_publish.cpp: the
// lookup, the hidden files; host_publish_files.cpp: the files written).
// Private to the publication service.
#pragma once

#include <memory>
#include <string>

#include "console/host_posix.h"

namespace lumbra::host::posix {

// Where a published file goes: its folder, held by its place, and its
// name there.
struct place {
    std::shared_ptr<descriptor> folder;
    std::string name;
    bool watched = false;
    int fd() const { return folder->fd; }
};

// What a destination is, for telling two outputs of one run apart: its
// folder and name (letters in any case, as DOS takes a path), and the file
// that is there, when one is.
struct destination_id {
    file_id folder;
    std::string name;
    bool exists = false;
    file_id file;

    bool same_as(const destination_id& other) const;
};

// Whether another output open now has that destination. Room for one more
// is made here, so that the file made next can be noted without failing.
bool destination_open(const destination_id& id);

// The destination appended to, or written in place, opened by its name in
// the folder without following a link; none when it cannot be or is not
// one the rules allow.
text_stream open_appended(const place& where, destination_id id);
text_stream open_in_place(const place& where, destination_id id, bool bytes);
// The hidden file open on fd (noted in slot), published onto the
// destination by its name in the folder once written.
text_stream make_published(int fd, int slot, place where, std::string temp, destination_id id, bool bytes);

}  // namespace lumbra::host::posix
