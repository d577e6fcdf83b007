#include "run/folder_source.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "listing/access.h"
#include "listing/diz.h"
#include "listing/entry.h"
#include "listing/decided_folder.h"
#include "listing/section_start.h"
#include "listing/walker.h"
#include "run/settings.h"

namespace lumbra {

host::read_plan read_plan_of_run()
{
    const settings& s = run_settings;
    host::read_plan plan;
    plan.access_name = s.access_file.c_str();
    plan.desc_name = s.desc_file.c_str();
    plan.banner_name = s.banner_files ? banner_name : "";
    plan.banner_after_entries = s.new_days != 0;
    plan.rules = entry_rules_of_run();
    plan.longest_appended = longest_appended_name();
    plan.lets_in = [](std::string_view access_bytes) {
        host::text_stream access = host::open_text_bytes(access_bytes);
        return !access || judge_access_file(*access).listed;
    };
    return plan;
}

std::unique_ptr<host::folder> read_and_decide(const host::read_plan& plan, bool with_details, const char* dos_path,
                                              host::open_status& status, const std::vector<host::folder_id>& above,
                                              const host::posix::folder_place* in)
{
    std::unique_ptr<host::folder> dir = host::read_folder(dos_path, plan, status, above, in);
    if (!dir || !dir->entries_ahead())
        return dir;
    const char* desc = plan.desc_name.c_str();
    std::unique_ptr<decided_folder> made =
        decided_folder::of_descriptions(dir->ahead_bytes(desc), dir->ahead_part(desc) == host::folder::part::not_there,
                                     with_details);
    if (!made)
        return dir;
    const char* access = plan.access_name.c_str();
    made->decide_access(dir->ahead_part(access), dir->ahead_bytes(access));
    // The table takes the bytes' place.
    if (made->table())
        dir->let_bytes_go(desc);
    // The archives the table leaves undescribed are read here, as the rest
    // of the folder is, and their lines made with them.
    host::search_record archive;
    dir->for_each_ahead_entry([&](const host::ahead_entry& entry) {
        if (!plan.rules.listed(entry.name, entry.is_folder))
            return;
        std::optional<host::archive_kind> kind = made->describe(entry);
        if (!kind) {
            made->make_line(entry, nullptr);
            return;
        }
        std::memcpy(archive.name, entry.name, std::strlen(entry.name) + 1);
        archive.plain_file = entry.plain_file;
        std::optional<std::string> bytes = dir->read_diz(archive, *kind, diz_byte_limit);
        made->make_line(entry, &bytes);
    });
    dir->attach(std::move(made));
    return dir;
}

namespace {

host::folder_job job_of(host::read_plan plan, int threads, bool with_details)
{
    plan.threads = threads;
    return [plan = std::move(plan), with_details](const char* dos_path, host::open_status& status,
                                                  const std::vector<host::folder_id>& above,
                                                  const host::posix::folder_place* in) {
        return read_and_decide(plan, with_details, dos_path, status, above, in);
    };
}

// The most folders on the walk path held for the folders in them to be
// opened through: one descriptor each, and only where the host has them to
// spare; deeper folders are opened by path.
constexpr std::size_t most_parents_held = 32;

}  // namespace

run_folders::run_folders(const char* root, int threads, walk_interest interest)
    : plan_(read_plan_of_run()), with_details_(interest.entry_details),
      ahead_(root, plan_, threads, job_of(plan_, threads, with_details_)),
      parents_held_(std::min(most_parents_held, host::places_to_hold()))
{
}

std::unique_ptr<host::folder> run_folders::take(const char* dos_path, host::open_status& status)
{
    // Short of descriptors the walk opens each folder at its turn, by its
    // path, and reads its files as it goes, holding no more than that.
    if (ahead_.reads_ahead() || parents_held_ == 0)
        return ahead_.take(dos_path, status);
    // The walk has left every held folder that this one is not below.
    std::string_view path(dos_path);
    auto below = [&](const held_parent& p) {
        return path.size() > p.path.size() && path.compare(0, p.path.size(), p.path) == 0;
    };
    while (!parents_.empty() && !below(parents_.back()))
        parents_.pop_back();
    // Opened through its parent where that is held, else by its path.
    bool in_parent = !parents_.empty() && path.find('\\', parents_.back().path.size()) == path.size() - 1;
    if (!in_parent)
        return read_and_decide(plan_, with_details_, dos_path, status, {}, nullptr);
    const held_parent& in = parents_.back();
    return read_and_decide(plan_, with_details_, dos_path, status, in.above, in.place.get());
}

void run_folders::descending(const char* dos_path, std::string_view names, const std::vector<host::folder_id>& above,
                             std::unique_ptr<host::folder> done)
{
    if (ahead_.reads_ahead()) {
        ahead_.descending(dos_path, names, above, std::move(done));
        return;
    }
    if (names.empty() || !done || parents_.size() >= parents_held_)
        return;
    parents_.push_back({dos_path, host::place_of(*done), above});
}

}  // namespace lumbra
