// The folders of a run's walk as the driver has them read: with one thread
// each at the walk's turn; with more, read and decided ahead of the walk
// by reading threads, the walk taking each in turn.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/host.h"
#include "listing/folder_source.h"
#include "listing/walk_events.h"

namespace lumbra {

// What the reading threads read of a folder for this run's settings.
host::read_plan read_plan_of_run();

// A folder read in one go as the plan says, and decided as far as what
// was read goes (what the writers listen for in interest), the decided
// folder beside it; the rest is decided at the walk's turn. On any thread.
host::folder_read read_and_decide(const host::read_plan& plan, walk_interest interest, const char* dos_path,
                                  host::open_status& status, const std::vector<host::folder_id>& above,
                                  const host::posix::folder_place* in);

// Decides made from where it was left: on a reading thread (at_turn
// false) as far as what was read ahead goes, at the walk's turn all of it,
// the rest read now through the folder.
void decide_folder(host::folder& dir, decided_folder& made, const host::entry_rules& rules, bool at_turn);

class run_folders final : public folder_source {
public:
    // The folders below root, read by `threads` threads (as readers_for
    // gives them); with one, each read and decided when the walk takes it,
    // opened through the folder it is in (where descriptors are to spare);
    // what is decided of each is what the walk's writers listen for.
    run_folders(const char* root, int threads, walk_interest interest);

    // True when folders are read ahead of the walk.
    bool reads_ahead() const { return ahead_.reads_ahead(); }

    std::unique_ptr<host::folder> take(const char* dos_path, host::open_status& status) override;
    const decided_folder& decided(host::folder& dir) override;
    bool sub_directories(host::folder& dir, std::string& names) override;
    void descending(const char* dos_path, std::string_view names, const std::vector<host::folder_id>& above,
                    std::unique_ptr<host::folder> done) override;
    void let_go(std::unique_ptr<host::folder> done) override { ahead_.let_go(handed_back(std::move(done))); }

private:
    host::folder_read take_read(const char* dos_path, host::open_status& status);
    // The folder with what was decided of it, when that is the folder last taken.
    host::folder_read handed_back(std::unique_ptr<host::folder> done);
    // A folder on the walk path whose sub-directories the walk goes into.
    struct held_parent {
        std::string path;
        std::shared_ptr<const host::posix::folder_place> place;
        std::vector<host::folder_id> above;  // its own identity included
    };
    host::read_plan plan_;
    walk_interest interest_;
    host::read_ahead ahead_;
    std::vector<held_parent> parents_;
    std::size_t parents_held_;  // the most held at once
    // What is decided of the folder last taken, beside it until it is handed back.
    std::shared_ptr<decided_folder> made_;
    const host::folder* made_for_ = nullptr;
    // The folder last decided whose decision was made whole before the
    // walk took it; the walk lists it without opening anything of it.
    const host::folder* whole_ahead_ = nullptr;
};

}  // namespace lumbra
