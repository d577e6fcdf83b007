// Where the walk takes its folders from, in walk order, decided: the walk
// says which folder it enters next and which sub-directories it goes into,
// and hands back each folder it is done with.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/host.h"

namespace lumbra {

class decided_folder;

class folder_source {
public:
    virtual ~folder_source() = default;
    // The folder at the path (a DOS path ending with a backslash); null when
    // it cannot be reached, with status as open_folder gives it.
    virtual std::unique_ptr<host::folder> take(const char* dos_path, host::open_status& status) = 0;
    // What is decided of a folder taken: decided ahead of the walk, or
    // read and decided now, at the walk's turn. Held until the folder is handed back.
    virtual const decided_folder& decided(host::folder& dir) = 0;
    // The sub-directories (names each ended by a zero) the walk goes into
    // below a folder taken and listed: as decided, or as it holds them now
    // when it changed since it was read. False when it cannot be searched.
    virtual bool sub_directories(host::folder& dir, std::string& names) = 0;
    // The sub-directories (names each ended by a zero) the walk goes into
    // below the folder at the path, in order; above: the identities of the
    // folders on the walk path, its own included. done: that folder.
    virtual void descending(const char* dos_path, std::string_view names, const std::vector<host::folder_id>& above,
                            std::unique_ptr<host::folder> done) = 0;
    // A folder the walk is done with that it does not go into.
    virtual void let_go(std::unique_ptr<host::folder> done) = 0;
};

}  // namespace lumbra
