// The window of folders read ahead of the walk, in walk order and a few
// folders per thread ahead of it, and the walk's side of it: the walk takes
// each folder's value at its turn and tells of the folders below it. Only
// the walk writes; the threads (host_read_threads.cpp) read each folder as
// read_folder reads it.
#include <cstdint>
#include <new>

#include "console/host_reader.h"

namespace lumbra::host {
namespace posix {

bool beyond_path_limit(const std::string& path, const read_plan& plan)
{
    return std::max(path.size(), host_path_length(path.c_str())) + plan.longest_appended >= path_limit();
}

std::size_t depth_of(const std::string& path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\')); }

}  // namespace posix

using posix::beyond_path_limit;
using posix::depth_of;

void read_ahead::shared::wake_one()
{
    if (sleeping.empty())
        return;
    sleeper* s = sleeping.back();
    sleeping.pop_back();
    --idle;
    s->woken.release();
}

void read_ahead::shared::wake()
{
    if (idle == 0)
        return;
    std::size_t unread = 0, seen = 0, first_unread = window;
    for (auto it = order.begin(); it != order.end() && seen < window; ++it, ++seen)
        if ((*it)->now == node::stage::waiting) {
            if (unread++ == 0)
                first_unread = seen;
        }
    auto working = static_cast<std::size_t>(running - idle);
    std::size_t wanted = unread / batch();
    if (wanted == 0 && first_unread < batch())
        wanted = 1;
    for (std::size_t i = working; i < wanted && idle > 0; ++i)
        wake_one();
}

void read_ahead::shared::let_go(folder_read done, std::vector<folder_read>& here)
{
    // No thread is in a read: none would close it before the walk goes on
    // (one that has read closes what it finds as soon as it has the lock,
    // but the walk may be waiting in a file of its folder by then), so the
    // walk does, and a deep walk holds one folder at a time.
    if (reading == 0) {
        try {
            here.push_back(std::move(done));
        } catch (const std::bad_alloc&) {
            // Freed at once, with the lock held.
        }
        return;
    }
    if (done_with.size() >= window) {
        if (here.empty())
            here.swap(done_with);
        else
            done_with.clear();  // rare: freed with the lock held
    }
    try {
        done_with.push_back(std::move(done));
    } catch (const std::bad_alloc&) {
        // Let go by the walk, as without threads.
        return;
    }
    if (done_with.size() >= window / 2)
        wake_one();
}

void read_ahead::shared::tell_descending(std::vector<folder_read>& gone)
{
    if (!told.any)
        return;
    told.any = false;
    if (told.done)
        let_go(std::move(told.done), gone);
    std::size_t depth = depth_of(told.parent) + 1;
    bool added = false;
    auto before = order.begin();
    std::string_view names = told.names;
    std::string& path = told.path;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        path.assign(told.parent);
        path.append(names.substr(at, names.find('\0', at) - at));
        path += '\\';
        // Mostly told of by a reading thread already, which found it
        // within the path limit.
        auto found = by_path.find(std::string_view(path));
        if (found == by_path.end()) {
            if (!beyond_path_limit(path, plan)) {
                add(before, path, depth, told.above);
                added = true;
            }
            continue;
        }
        // Read ahead already: the next one goes after it and what lies below it.
        const node_ptr& n = found->second;
        before = std::next(n->place);
        while (before != order.end() && (*before)->depth > n->depth)
            ++before;
    }
    if (added)
        wake();
}

read_ahead::shared::node_ptr read_ahead::shared::next_to_read()
{
    std::size_t seen = 0;
    for (auto it = order.begin(); it != order.end() && seen < window; ++it, ++seen)
        if ((*it)->now == node::stage::waiting)
            return *it;
    return nullptr;
}

void read_ahead::shared::keep_to_window(std::vector<folder_read>& gone)
{
    for (auto it = order.rbegin(); values_held > window && it != order.rend(); ++it) {
        node& far = **it;
        // Never the one the walk waits for, which it takes now, nor one
        // whose failure the walk must meet as it would have without threads.
        if (far.now != node::stage::read || !far.value || &far == awaited || far.value.dir->failed_ahead())
            continue;
        --values_held;
        let_go(std::move(far.value), gone);
        far.now = node::stage::waiting;
        far.status = open_status::not_there;
    }
}

read_ahead::shared::node_ptr read_ahead::shared::add(std::list<node_ptr>::iterator before, std::string path,
                                                     std::size_t depth, std::vector<folder_id> above)
{
    auto n = std::make_shared<node>();
    n->path = std::move(path);
    n->depth = depth;
    n->above = std::move(above);
    put(before, n);
    return n;
}

void read_ahead::shared::put(std::list<node_ptr>::iterator before, node_ptr n)
{
    n->place = order.insert(before, n);
    std::string_view key(n->path);
    by_path.emplace(key, std::move(n));
}

void read_ahead::shared::remove(const node_ptr& n, std::list<node_ptr>& gone,
                                std::vector<std::shared_ptr<const posix::folder_place>>& places)
{
    if (n->in) {
        try {
            places.push_back(std::move(n->in));
        } catch (const std::bad_alloc&) {
            n->in.reset();  // rare: let go with the lock held
        }
    }
    by_path.erase(std::string_view(n->path));
    spent.splice(spent.end(), order, n->place);
    if (spent.size() < window)
        return;
    if (idle == running)
        gone.splice(gone.end(), spent);
    else
        wake_one();
}

std::shared_ptr<const posix::folder_place> place_of(const folder& dir)
{
    return std::make_shared<const posix::folder_place>(dir.place());
}

int read_ahead::threads() const { return shared_ ? static_cast<int>(shared_->workers.size()) : 0; }

folder_read read_ahead::take(const char* dos_path, open_status& status)
{
    if (!shared_)
        return open_folder(dos_path, status);
    shared& s = *shared_;
    std::vector<folder_read> passed;  // let go once the lock is
    std::list<shared::node_ptr> spent;             // the same
    std::vector<std::shared_ptr<const posix::folder_place>> places;  // the same
    folder_read value;
    bool was_read = false;
    bool open_failed = false;
    {
        std::unique_lock<std::mutex> held(s.lock);
        s.tell_descending(passed);
        auto found = s.by_path.find(std::string_view(dos_path));
        if (found != s.by_path.end()) {
            shared::node_ptr n = found->second;
            while (s.order.front() != n) {
                shared::node_ptr gone = s.order.front();
                if (gone->now == shared::node::stage::reading) {
                    gone->let_go = true;
                } else if (gone->value) {
                    --s.values_held;
                    s.let_go(std::move(gone->value), passed);
                }
                s.remove(gone, spent, places);
            }
            if (n->now != shared::node::stage::waiting) {
                s.awaited = n.get();
                while (n->now != shared::node::stage::read) {
                    held.unlock();
                    s.walk_woken.acquire();
                    held.lock();
                }
                s.awaited = nullptr;
                if (n->value)
                    --s.values_held;
                value = std::move(n->value);
                was_read = true;
                open_failed = n->status == open_status::failed;
            }
            s.remove(n, spent, places);
            // The window moved on: folders came into it.
            s.wake();
        }
    }
    passed.clear();
    spent.clear();
    places.clear();
    // The host failed to open it: the walk meets that failure now.
    if (open_failed) {
        status = open_status::failed;
        return nullptr;
    }
    // Not read ahead, not there then, or changed since: read now, as the
    // walk would have without reading ahead.
    if (!was_read || !value || !value.dir->as_read())
        return open_folder(dos_path, status);
    status = open_status::opened;
    return value;
}

void read_ahead::descending(const char* dos_path, std::string_view names, const std::vector<folder_id>& above,
                            folder_read done)
{
    if (!shared_)
        return;
    shared& s = *shared_;
    if (s.told.any) {
        std::vector<folder_read> gone;  // let go once the lock is
        std::lock_guard<std::mutex> held(s.lock);
        s.tell_descending(gone);
    }
    // Told with the walk's next take, under the one lock: the walk takes a
    // folder right after it tells of the ones below the last.
    s.told.parent.assign(dos_path);
    s.told.names.assign(names);
    s.told.above = above;
    s.told.done = std::move(done);
    s.told.any = true;
}

void read_ahead::let_go(folder_read done)
{
    if (!shared_ || !done)
        return;
    std::vector<folder_read> here;  // let go once the lock is
    std::lock_guard<std::mutex> held(shared_->lock);
    shared_->let_go(std::move(done), here);
}

}  // namespace lumbra::host
