// The threads that read the folders of the window ahead of the walk
// (host_reader.cpp): each takes the first folder nobody reads yet, reads
// it whole, puts the folders below it in the window, and frees what the
// walk let go, between its reads and never with the lock held.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <exception>

#include "console/host_reader.h"

namespace lumbra::host {

using posix::beyond_path_limit;
using posix::depth_of;
using posix::folders_per_thread;

read_ahead::shared::shared()
{
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(lock.native_handle(), &a);
    pthread_mutexattr_destroy(&a);
}

void read_ahead::shared::close_done_with(std::unique_lock<std::mutex>& held)
{
    if (done_with.empty() && spent.empty())
        return;
    std::vector<folder_read> gone;
    gone.swap(done_with);
    std::list<node_ptr> nodes;
    nodes.swap(spent);
    held.unlock();
    gone.clear();
    nodes.clear();
    held.lock();
}

std::shared_ptr<const posix::folder_place> read_ahead::shared::counted_place(const folder& dir)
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

void read_ahead::shared::run()
{
    std::unique_lock<std::mutex> held(lock);
    ++running;
    sleeper me;
    for (;;) {
        node_ptr n;
        // Between two reads: the walk is not kept waiting for it.
        close_done_with(held);
        // Whoever wakes it takes it off the list of those asleep.
        while (!stopping && done_with.empty() && spent.size() < window && (n = next_to_read()) == nullptr) {
            sleeping.push_back(&me);
            ++idle;
            held.unlock();
            me.woken.acquire();
            held.lock();
        }
        if (stopping)
            return;
        if (!n)
            continue;
        n->now = node::stage::reading;
        ++reading;
        std::shared_ptr<const posix::folder_place> in = std::move(n->in);
        held.unlock();
        folder_read value;
        std::vector<std::string> below;
        std::shared_ptr<const posix::folder_place> place;
        folder_id id;
        open_status status = open_status::not_there;
        try {
            value = job(n->path.c_str(), status, n->above, in.get());
            in.reset();
            if (value && value.dir->entries_ahead() && value.dir->identity(id))
                below = value.dir->ahead_sub_directories();
            if (!below.empty())
                place = counted_place(*value.dir);
        } catch (...) {
            // Out of memory, say: the walk reads the folder itself.
            value = {};
            below.clear();
            status = open_status::not_there;
        }
        in.reset();
        // The folders below it, made before the lock is taken: their
        // allocations kept the lock held while the other threads waited.
        std::vector<node_ptr> fresh;
        try {
            std::vector<folder_id> above = n->above;
            above.push_back(id);
            fresh.reserve(below.size());
            for (const auto& name : below) {
                std::string path = n->path + name + '\\';
                if (beyond_path_limit(path, plan))
                    continue;
                auto c = std::make_shared<node>();
                c->path = std::move(path);
                c->depth = n->depth + 1;
                c->above = above;
                c->in = place;
                fresh.push_back(std::move(c));
            }
        } catch (...) {
            // The walk tells of them when it gets there.
            fresh.clear();
        }
        held.lock();
        --reading;
        // Closed before the walk hears of this folder: what it let go
        // while the folder was read is not held past it.
        close_done_with(held);
        if (n->let_go) {
            held.unlock();
            value = {};
            fresh.clear();
            place.reset();
            held.lock();
            continue;
        }
        if (value)
            ++values_held;
        n->value = std::move(value);
        n->status = status;
        n->now = node::stage::read;
        std::size_t added = 0;
        try {
            auto before = std::next(n->place);
            for (node_ptr& c : fresh)
                if (!by_path.count(c->path)) {
                    put(before, std::move(c));
                    ++added;
                }
        } catch (...) {
            // The walk tells of them when it gets there.
        }
        // The lock was held from the folder's value on, so that it is still
        // in the order while the folders below it are put after it.
        std::vector<folder_read> evicted;
        keep_to_window(evicted);
        if (place || !evicted.empty() || added < fresh.size()) {
            // Let go outside the lock: the last holder may close it.
            held.unlock();
            place.reset();
            evicted.clear();
            fresh.clear();
            held.lock();
        }
        if (awaited == n.get())
            walk_woken.release();
        if (added > 0)
            wake();
    }
}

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

read_ahead::read_ahead(const char* root, read_plan plan, int threads, folder_job job)
{
    std::size_t window = std::min(folders_per_thread * static_cast<std::size_t>(std::max(threads, 0)), descriptor_room());
    threads = std::min(threads, static_cast<int>(window));
    if (threads <= 1)
        return;
    shared_ = std::make_unique<shared>();
    shared_->plan = std::move(plan);
    shared_->job = std::move(job);
    shared_->window = window;
    shared_->sleeping.reserve(static_cast<std::size_t>(threads));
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
        while (!shared_->sleeping.empty())
            shared_->wake_one();
    }
    for (auto& t : shared_->workers)
        t.join();
}

std::size_t places_to_hold() { return descriptor_room() / 2; }

int readers_for(int asked)
{
    constexpr int most_default = 8;
    // Processors left to the walk, the listing's writer and the rest of the
    // host when more threads are asked for than the machine runs well.
    constexpr int kept_beside_readers = 4;
    int cpus = processors();
    int threads = asked != 0 ? asked : std::min(cpus, most_default);
    // Readers beyond what the processors run beside the walk (and the
    // threads that store and format its outputs) take processor time from
    // the walk itself, which is what the run waits for: no more are started.
    // (Below the default's 8 and those kept, as many as asked are started.)
    if (cpus > most_default + kept_beside_readers)
        threads = std::min(threads, cpus - kept_beside_readers);
    return threads;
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
