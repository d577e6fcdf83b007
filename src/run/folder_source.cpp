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

namespace {

// The verdict the read plan gave the access file it judged last on this
// thread, with the bytes it judged, so the folder's decision takes it.
struct judged_ahead {
    std::string bytes;
    access_verdict verdict;
    bool held = false;
};
thread_local judged_ahead last_judged;

}  // namespace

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
        if (!access)
            return true;
        last_judged.verdict = judge_access_file(*access);
        last_judged.bytes.assign(access_bytes);
        last_judged.held = true;
        return last_judged.verdict.listed;
    };
    return plan;
}

namespace {

// A folder's value as the host filled it, for the decisions: on a reading
// thread only what was read ahead; at the walk's turn whatever is left,
// opened, searched and looked at now through the folder.
class host_reading final : public folder_reading {
public:
    host_reading(host::folder& dir, const host::entry_rules& rules, bool at_turn)
        : dir_(dir), rules_(rules), at_turn_(at_turn),
          value_(dir.take_value({run_settings.access_file.c_str(), run_settings.desc_file.c_str()}))
    {
    }

    host::text_stream control_file(const char* name, got& how) override
    {
        using part = host::folder_value::part;
        for (host::folder_value::control_file& f : value_.files) {
            if (f.name != name || f.state == part::not_read)
                continue;
            if (f.state == part::there) {
                how = got::there;
                f.state = part::not_read;
                return host::open_text_bytes(std::move(f.bytes), f.id, f.read_failed);
            }
            how = f.state == part::failed ? got::failed : got::not_there;
            return nullptr;
        }
        if (!at_turn_) {
            how = got::left;
            return nullptr;
        }
        host::open_status status;
        host::text_stream text = dir_.open_text(name, status);
        how = status == host::open_status::failed ? got::failed : text ? got::there : got::not_there;
        return text;
    }

    bool leaves() const override { return !at_turn_; }

    const access_verdict* judged_access() override
    {
        // Only the bytes the plan judged, read whole, on this thread.
        if (at_turn_ || !last_judged.held)
            return nullptr;
        last_judged.held = false;
        const host::folder_value::control_file* access = value_.file(run_settings.access_file.c_str());
        if (!access || access->state != host::folder_value::part::there || access->read_failed ||
            access->bytes != last_judged.bytes)
            return nullptr;
        return &last_judged.verdict;
    }

    got each_entry(const std::function<void(const folder_entry&)>& each) override
    {
        folder_entry e;
        if (dir_.entries_ahead()) {
            dir_.for_each_ahead_entry([&](const host::ahead_entry& a) {
                e.place = a.place;
                e.name = a.name;
                e.plain_file = a.plain_file;
                e.found_folder = e.is_folder = a.is_folder;
                e.looked = a.looked;
                e.size = a.size;
                e.date = a.date;
                e.time = a.time;
                e.modified = a.modified;
                each(e);
            });
            return got::there;
        }
        if (!at_turn_)
            return got::left;
        host::search_record entry;
        int first = dir_.find_every(entry);
        if (first == host::search_failed)
            return got::failed;
        for (int rc = first; rc == 0; rc = host::find_next(entry)) {
            e.place = entry.place;
            e.name = entry.name;
            e.plain_file = entry.plain_file;
            e.found_folder = (entry.attrib & host::attr_directory) != 0;
            // Only an entry that gets a line is looked at.
            e.looked = rules_.listed(entry.name, e.found_folder) && host::entry_details(entry);
            e.is_folder = (entry.attrib & host::attr_directory) != 0;
            e.size = entry.size;
            e.date = entry.date;
            e.time = entry.time;
            e.modified = entry.modified;
            each(e);
        }
        return got::there;
    }

    std::optional<std::string> diz(const folder_entry& e, host::archive_kind kind) override
    {
        std::memcpy(archive_.name, e.name, std::strlen(e.name) + 1);
        archive_.plain_file = e.plain_file;
        return dir_.read_diz(archive_, kind, diz_byte_limit);
    }

private:
    host::folder& dir_;
    const host::entry_rules& rules_;
    bool at_turn_;
    host::folder_value value_;
    host::search_record archive_;
};

}  // namespace

void decide_folder(host::folder& dir, decided_folder& made, const host::entry_rules& rules, bool at_turn)
{
    if (made.complete())
        return;
    host_reading in(dir, rules, at_turn);
    made.decide(in, rules);
}

host::folder_read read_and_decide(const host::read_plan& plan, walk_interest interest, const char* dos_path,
                                  host::open_status& status, const std::vector<host::folder_id>& above,
                                  const host::posix::folder_place* in)
{
    host::folder_read got = host::read_folder(dos_path, plan, status, above, in);
    if (got.dir) {
        auto made = std::make_shared<decided_folder>(interest);
        decide_folder(*got.dir, *made, plan.rules, false);
        got.made = std::move(made);
    }
    return got;
}

namespace {

host::folder_job job_of(host::read_plan plan, int threads, walk_interest interest)
{
    plan.threads = threads;
    return [plan = std::move(plan), interest](const char* dos_path, host::open_status& status,
                                              const std::vector<host::folder_id>& above,
                                              const host::posix::folder_place* in) {
        return read_and_decide(plan, interest, dos_path, status, above, in);
    };
}

// The most folders on the walk path held for the folders in them to be
// opened through: one descriptor each, and only where the host has them to
// spare; deeper folders are opened by path.
constexpr std::size_t most_parents_held = 32;

}  // namespace

run_folders::run_folders(const char* root, int threads, walk_interest interest)
    : plan_(read_plan_of_run()), interest_(interest), ahead_(root, plan_, threads, job_of(plan_, threads, interest)),
      parents_held_(std::min(most_parents_held, host::places_to_hold()))
{
}

std::unique_ptr<host::folder> run_folders::take(const char* dos_path, host::open_status& status)
{
    host::folder_read got = take_read(dos_path, status);
    made_ = std::static_pointer_cast<decided_folder>(std::move(got.made));
    made_for_ = got.dir.get();
    // Decided whole off the walk's turn, its banner read with it: the walk
    // opens nothing of it, so nothing of it can keep the walk waiting.
    const host::folder* dir = got.dir.get();
    bool banner_ahead =
        dir && (plan_.banner_name.empty() || dir->ahead_part(banner_name) != host::folder::part::not_read);
    whole_ahead_ = made_ && made_->complete() && banner_ahead && dir->entries_ahead() ? dir : nullptr;
    return std::move(got.dir);
}

host::folder_read run_folders::take_read(const char* dos_path, host::open_status& status)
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
        return read_and_decide(plan_, interest_, dos_path, status, {}, nullptr);
    const held_parent& in = parents_.back();
    return read_and_decide(plan_, interest_, dos_path, status, in.above, in.place.get());
}

const decided_folder& run_folders::decided(host::folder& dir)
{
    if (made_for_ != &dir || !made_) {
        made_ = std::make_shared<decided_folder>(interest_);
        made_for_ = &dir;
    }
    decide_folder(dir, *made_, plan_.rules, true);
    return *made_;
}

host::folder_read run_folders::handed_back(std::unique_ptr<host::folder> done)
{
    host::folder_read back(std::move(done));
    if (back.dir && back.dir.get() == made_for_) {
        back.made = std::move(made_);
        made_for_ = nullptr;
    }
    return back;
}

bool run_folders::sub_directories(host::folder& dir, std::string& names)
{
    names = decided(dir).sub_directories();
    // The walk goes by what is there when it goes on. A folder it listed
    // from memory alone was looked at as it was taken: no second look.
    if (whole_ahead_ == &dir || !dir.changed())
        return true;
    constexpr int all_entries = 255;
    names.clear();
    host::search_record entry;
    int first = dir.find_first("*.*", all_entries, entry, host::search_detail::kind_only);
    if (first == host::search_failed)
        return false;
    for (int rc = first; rc == 0; rc = host::find_next(entry))
        keep_walked_into(plan_.rules, entry.name, (entry.attrib & host::attr_directory) != 0, names);
    return true;
}

void run_folders::descending(const char* dos_path, std::string_view names, const std::vector<host::folder_id>& above,
                             std::unique_ptr<host::folder> done)
{
    if (ahead_.reads_ahead()) {
        ahead_.descending(dos_path, names, above, handed_back(std::move(done)));
        return;
    }
    made_.reset();
    made_for_ = nullptr;
    if (names.empty() || !done || parents_.size() >= parents_held_)
        return;
    parents_.push_back({dos_path, host::place_of(*done), above});
}

}  // namespace lumbra
