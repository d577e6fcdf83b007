// The threads that read the folders the walk reaches next, in walk order
// and a few folders per thread ahead of it. Only the walk writes; the
// threads read (each folder as read_folder reads it), and the walk takes
// each folder's value at its turn.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "console/host_posix.h"

namespace lumbra::host {
namespace {

// Folders read ahead of the walk, per thread.
constexpr std::size_t folders_per_thread = 4;

// A folder the walk never enters: its path leaves no room for the names
// the walk puts after it.
bool beyond_path_limit(const std::string& path, const read_plan& plan)
{
    return std::max(path.size(), host_path_length(path.c_str())) + plan.longest_appended >= path_limit();
}

std::size_t depth_of(const std::string& path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\')); }

}  // namespace

// ---- The threads ----------------------------------------------------------

struct read_ahead::shared {
    // The lock is held for a few list and table steps at a time, so a
    // thread that finds it held spins a little before it sleeps: the walk's
    // thread spent a quarter of its time in the kernel, putting readers to
    // sleep over it and waking them. (The host's std::mutex is a plain
    // pthread mutex, set up here again, unused, as one that spins.)
    shared()
    {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(lock.native_handle(), &a);
        pthread_mutexattr_destroy(&a);
    }
    // A folder the walk will or may enter, in walk order.
    struct node {
        std::string path;
        std::size_t depth = 0;
        std::vector<folder_id> above;  // the folders on the walk path to it
        enum class stage { waiting, reading, read } now = stage::waiting;
        bool let_go = false;  // the walk went past it while it was read
        // The folder it is in, to be opened through; none past the budget.
        std::shared_ptr<const posix::folder_place> in;
        std::unique_ptr<folder> value;
        open_status status = open_status::not_there;  // of the folder's open, without a value
        std::list<std::shared_ptr<node>>::iterator place;
    };
    using node_ptr = std::shared_ptr<node>;

    read_plan plan;
    std::size_t window = 0;
    // The places of folders that waiting folders hold, each a descriptor
    // that may outlive its folder: at most half a window of them, so that
    // with the window's own they stay within the descriptors' room. Counted
    // down wherever the last holder lets go.
    std::atomic<std::size_t> places_held{0};
    std::size_t places_budget() const { return window / 2; }
    std::mutex lock;
    std::condition_variable work, done;
    // Folders not yet taken by the walk, in walk order: a folder's
    // sub-directories come right after it, before its next sibling.
    std::list<node_ptr> order;
    // Folders the walk took or went past, moved out of the order without
    // a free: a reading thread frees them, for a free of what the readers
    // allocated costs the walk's thread a lock of their allocator's.
    std::list<node_ptr> spent;
    // Keyed by each folder's own path text.
    std::unordered_map<std::string_view, node_ptr> by_path;
    bool stopping = false;
    std::vector<std::thread> workers;
    int running = 0;                     // threads started
    int idle = 0;                        // threads waiting for a folder to read
    const node* awaited = nullptr;       // the folder the walk waits for
    // Folders the walk is done with, for a thread to close and free. Never
    // more than the window, so they hold no more descriptors than it does.
    std::vector<std::unique_ptr<folder>> done_with;

    // Folders of the window a thread that wakes takes in one go: a thread
    // that reads a few folders for each wake costs the walk's thread fewer
    // wakes than one woken for every folder. A batch is a part of one
    // thread's share of the window, not of the whole, so that every thread
    // can be at work when the walk gains on them (a folder takes a few
    // hundred microseconds to read, many times what the walk spends on it).
    std::size_t batch() const { return std::max<std::size_t>(1, folders_per_thread / 2); }

    // Wakes waiting threads, one for each batch of folders in the window
    // that nobody reads yet, less the threads at work, which go on to them:
    // waking one for each folder would keep them fighting over the lock,
    // and each wake costs the walk's thread a call into the kernel. A
    // folder the walk reaches within a batch wakes one at once.
    void wake()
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
        for (std::size_t i = working; i < wanted && static_cast<int>(i - working) < idle; ++i)
            work.notify_one();
    }

    // A folder the walk is done with, for a thread to close and free
    // between its reads; into here only when they have fallen behind, so
    // that no more are held than the window. With the lock held.
    void let_go(std::unique_ptr<folder> done, std::vector<std::unique_ptr<folder>>& here)
    {
        // No thread is reading: none would close it before the walk goes
        // on, so the walk does, and a deep walk holds one folder at a time.
        if (idle == running) {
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
        if (done_with.size() >= window / 2 && idle > 0)
            work.notify_one();
    }

    // Closes and frees the folders the walk is done with, the lock let go
    // meanwhile.
    void close_done_with(std::unique_lock<std::mutex>& held)
    {
        if (done_with.empty() && spent.empty())
            return;
        std::vector<std::unique_ptr<folder>> gone;
        gone.swap(done_with);
        std::list<node_ptr> nodes;
        nodes.swap(spent);
        held.unlock();
        gone.clear();
        nodes.clear();
        held.lock();
    }

    // The folder's place, for the folders in it; none past the budget.
    std::shared_ptr<const posix::folder_place> counted_place(const folder& dir)
    {
        if (places_held.fetch_add(1) >= places_budget()) {
            --places_held;
            return nullptr;
        }
        try {
            return std::shared_ptr<const posix::folder_place>(new posix::folder_place(dir.place()),
                                                              [this](const posix::folder_place* p) {
                                                                  delete p;
                                                                  --places_held;
                                                              });
        } catch (...) {
            --places_held;
            throw;
        }
    }

    // What descending() told, for the walk's next take; the walk's alone.
    struct descending_told {
        std::string parent, names, path;
        std::vector<folder_id> above;
        std::unique_ptr<folder> done;
        bool any = false;
    } told;

    // Puts in the order the sub-directories descending() told of that no
    // thread told of first, and lets its folder go (into gone when the walk
    // closes it). With the lock held.
    void tell_descending(std::vector<std::unique_ptr<folder>>& gone)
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

    // The first folder of the window that nobody reads yet.
    node_ptr next_to_read()
    {
        std::size_t seen = 0;
        for (auto it = order.begin(); it != order.end() && seen < window; ++it, ++seen)
            if ((*it)->now == node::stage::waiting)
                return *it;
        return nullptr;
    }

    node_ptr add(std::list<node_ptr>::iterator before, std::string path, std::size_t depth,
                 std::vector<folder_id> above)
    {
        auto n = std::make_shared<node>();
        n->path = std::move(path);
        n->depth = depth;
        n->above = std::move(above);
        n->place = order.insert(before, n);
        by_path.emplace(std::string_view(n->path), n);
        return n;
    }

    // Takes the folder out of the order, for a thread to free; gone gets
    // the spent folders when no thread would free them soon.
    void remove(const node_ptr& n, std::list<node_ptr>& gone)
    {
        by_path.erase(std::string_view(n->path));
        spent.splice(spent.end(), order, n->place);
        if (spent.size() < window)
            return;
        if (idle == running)
            gone.splice(gone.end(), spent);
        else if (idle > 0)
            work.notify_one();
    }

    void run()
    {
        std::unique_lock<std::mutex> held(lock);
        ++running;
        for (;;) {
            node_ptr n;
            // Between two reads: the walk is not kept waiting for it.
            close_done_with(held);
            ++idle;
            work.wait(held, [&] {
                return stopping || !done_with.empty() || spent.size() >= window || (n = next_to_read()) != nullptr;
            });
            --idle;
            if (stopping)
                return;
            if (!n)
                continue;
            n->now = node::stage::reading;
            std::shared_ptr<const posix::folder_place> in = std::move(n->in);
            held.unlock();
            std::unique_ptr<folder> value;
            std::vector<std::string> below;
            std::shared_ptr<const posix::folder_place> place;
            folder_id id;
            open_status status = open_status::not_there;
            try {
                value = read_folder(n->path.c_str(), plan, status, n->above, in.get());
                in.reset();
                if (value && value->entries_ahead() && value->identity(id))
                    below = value->ahead_sub_directories();
                if (!below.empty())
                    place = counted_place(*value);
            } catch (...) {
                // Out of memory, say: the walk reads the folder itself.
                value.reset();
                below.clear();
                status = open_status::not_there;
            }
            in.reset();
            held.lock();
            // Closed before the walk hears of this folder: what it let go
            // while the folder was read is not held past it.
            close_done_with(held);
            if (n->let_go) {
                held.unlock();
                value.reset();
                held.lock();
                continue;
            }
            n->value = std::move(value);
            n->status = status;
            n->now = node::stage::read;
            std::size_t added = 0;
            try {
                std::vector<folder_id> above = n->above;
                above.push_back(id);
                auto before = std::next(n->place);
                for (const auto& name : below) {
                    std::string path = n->path + name + '\\';
                    if (!beyond_path_limit(path, plan) && !by_path.count(path)) {
                        add(before, std::move(path), n->depth + 1, above)->in = place;
                        ++added;
                    }
                }
            } catch (...) {
                // The walk tells of them when it gets there.
            }
            if (place) {
                // Let go outside the lock: the last holder may close it.
                held.unlock();
                place.reset();
                held.lock();
            }
            if (awaited == n.get())
                done.notify_one();
            if (added > 0)
                wake();
        }
    }
};

namespace {

// The folders that may be held read ahead at once: each holds a
// descriptor, and the walk must never run short of descriptors because
// folders were read ahead of it.
std::size_t descriptor_room()
{
    constexpr rlim_t kept_for_the_walk = 64;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return limit.rlim_cur > kept_for_the_walk ? static_cast<std::size_t>((limit.rlim_cur - kept_for_the_walk) / 2) : 0;
}

}  // namespace

read_ahead::read_ahead(const char* root, read_plan plan, int threads)
{
    std::size_t window = std::min(folders_per_thread * static_cast<std::size_t>(std::max(threads, 0)), descriptor_room());
    threads = std::min(threads, static_cast<int>(window));
    if (threads <= 1)
        return;
    shared_ = std::make_unique<shared>();
    shared_->plan = std::move(plan);
    shared_->window = window;
    std::string path = root;
    shared_->add(shared_->order.end(), path, depth_of(path), {});
    // The threads take no signal but their own faults: Ctrl-Break and the
    // ending signals reach the walk's thread, whose handlers end the run.
    // (A handler that ends the process ends the threads with it; they hold
    // nothing that must be put right first.)
    sigset_t held, old;
    posix::signals_of_threads(held);
    pthread_sigmask(SIG_BLOCK, &held, &old);
    shared* s = shared_.get();
    for (int i = 0; i < threads; ++i) {
        try {
            s->workers.emplace_back([s] {
                posix::thread_fault_stack stack;
                s->run();
            });
        } catch (const std::exception&) {
            // Fewer threads, or none: the walk reads what they would have.
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (s->workers.empty())
        shared_.reset();
}

read_ahead::~read_ahead()
{
    if (!shared_)
        return;
    {
        std::lock_guard<std::mutex> held(shared_->lock);
        shared_->stopping = true;
    }
    shared_->work.notify_all();
    for (auto& t : shared_->workers)
        t.join();
}

int read_ahead::threads() const { return shared_ ? static_cast<int>(shared_->workers.size()) : 0; }

std::unique_ptr<folder> read_ahead::take(const char* dos_path, open_status& status)
{
    if (!shared_)
        return open_folder(dos_path, status);
    shared& s = *shared_;
    std::vector<std::unique_ptr<folder>> passed;  // let go once the lock is
    std::list<shared::node_ptr> spent;             // the same
    std::unique_ptr<folder> value;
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
                if (gone->now == shared::node::stage::reading)
                    gone->let_go = true;
                else if (gone->value)
                    s.let_go(std::move(gone->value), passed);
                s.remove(gone, spent);
            }
            if (n->now != shared::node::stage::waiting) {
                s.awaited = n.get();
                s.done.wait(held, [&] { return n->now == shared::node::stage::read; });
                s.awaited = nullptr;
                value = std::move(n->value);
                was_read = true;
                open_failed = n->status == open_status::failed;
            }
            s.remove(n, spent);
            // The window moved on: folders came into it.
            s.wake();
        }
    }
    passed.clear();
    spent.clear();
    // The host failed to open it: the walk meets that failure now.
    if (open_failed) {
        status = open_status::failed;
        return nullptr;
    }
    // Not read ahead, not there then, or changed since: read now, as the
    // walk would have without reading ahead.
    if (!was_read || !value || !value->as_read())
        return open_folder(dos_path, status);
    status = open_status::opened;
    return value;
}

void read_ahead::descending(const char* dos_path, std::string_view names, const std::vector<folder_id>& above,
                            std::unique_ptr<folder> done)
{
    if (!shared_)
        return;
    shared& s = *shared_;
    if (s.told.any) {
        std::vector<std::unique_ptr<folder>> gone;  // let go once the lock is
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

void read_ahead::let_go(std::unique_ptr<folder> done)
{
    if (!shared_ || !done)
        return;
    std::vector<std::unique_ptr<folder>> here;  // let go once the lock is
    std::lock_guard<std::mutex> held(shared_->lock);
    shared_->let_go(std::move(done), here);
}

int processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace lumbra::host
