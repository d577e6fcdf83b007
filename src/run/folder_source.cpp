#include "run/folder_source.h"

#include <cstring>
#include <optional>
#include <string>

#include "listing/diz.h"
#include "listing/entry.h"
#include "listing/made_ahead.h"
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
    return plan;
}

std::unique_ptr<host::folder> read_and_decide(const host::read_plan& plan, const char* dos_path,
                                              host::open_status& status, const std::vector<host::folder_id>& above,
                                              const host::posix::folder_place* in)
{
    std::unique_ptr<host::folder> dir = host::read_folder(dos_path, plan, status, above, in);
    if (!dir || !dir->entries_ahead())
        return dir;
    const char* desc = plan.desc_name.c_str();
    std::unique_ptr<made_ahead> made =
        made_ahead::of_descriptions(dir->ahead_bytes(desc), dir->ahead_part(desc) == host::folder::part::not_there);
    if (!made)
        return dir;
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

host::folder_job job_of(host::read_plan plan)
{
    return [plan = std::move(plan)](const char* dos_path, host::open_status& status,
                                    const std::vector<host::folder_id>& above, const host::posix::folder_place* in) {
        return read_and_decide(plan, dos_path, status, above, in);
    };
}

}  // namespace

run_folders::run_folders(const char* root, int threads)
    : ahead_(root, read_plan_of_run(), threads, job_of(read_plan_of_run()))
{
}

}  // namespace lumbra
