// The read-ahead's own parts that its two files share: the window of
// folders read ahead of the walk and its lock, with the walk's side of it
// (host_reader.cpp), and the threads that read them (host_read_threads.cpp).
// Private to the read-ahead service.
#pragma once

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "console/host_posix.h"

namespace lumbra::host {
namespace posix {

// Folders read ahead of the walk, per thread.
constexpr std::size_t folders_per_thread = 4;

// A folder the walk never enters: its path leaves no room for the names
// the walk puts after it.
bool beyond_path_limit(const std::string& path, const read_plan& plan);
// The folders a DOS path goes down through.
std::size_t depth_of(const std::string& path);

}  // namespace posix

struct read_ahead::shared {
    // The lock is held for a few list and table steps at a time, so a
    // thread that finds it held spins a little before it sleeps: the walk's
    // thread spent a quarter of its time in the kernel, putting readers to
    // sleep over it and waking them. (The host's std::mutex is a plain
    // pthread mutex, set up here again, unused, as one that spins.)
    shared();
    // A folder the walk will or may enter, in walk order.
    struct node {
        std::string path;
        std::size_t depth = 0;
        std::vector<folder_id> above;  // the folders on the walk path to it
        enum class stage { waiting, reading, read } now = stage::waiting;
        bool let_go = false;  // the walk went past it while it was read
        // The folder it is in, to be opened through; none past the budget.
        std::shared_ptr<const posix::folder_place> in;
        folder_read value;
        open_status status = open_status::not_there;  // of the folder's open, without a value
        std::list<std::shared_ptr<node>>::iterator place;
    };
    using node_ptr = std::shared_ptr<node>;

    read_plan plan;
    folder_job job;
    std::size_t window = 0;
    // The places of folders that waiting folders hold, each a descriptor
    // that may outlive its folder: at most half a window of them, so that
    // with the window's own they stay within the descriptors' room. Counted
    // down wherever the last holder lets go.
    std::atomic<std::size_t> places_held{0};
    std::size_t places_budget() const { return window / 2; }
    // Folders read and held open in the order, waiting for the walk: at
    // most a window of them. A deep walk puts the folders below the one it
    // takes before the siblings read already, which would otherwise pile
    // up past the window, each with its descriptor.
    std::size_t values_held = 0;
    std::mutex lock;
    // A thread asleep for want of work, woken by its own semaphore: a
    // condition variable's signal may wait for the thread it woke to run,
    // and on a loaded machine that held the walk's thread for milliseconds.
    struct sleeper {
        std::binary_semaphore woken{0};
    };
    // The threads asleep, the last to sleep at the back; room for every
    // thread is kept, so that going to sleep needs no memory.
    std::vector<sleeper*> sleeping;
    // Where the walk sleeps while the folder it waits for is read.
    std::binary_semaphore walk_woken{0};
    // Wakes the thread that went to sleep last (its caches the warmest);
    // with the lock held.
    void wake_one();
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
    int idle = 0;                        // threads asleep, waiting for a folder to read
    int reading = 0;                     // threads in the read of a folder
    const node* awaited = nullptr;       // the folder the walk waits for
    // Folders the walk is done with, for a thread to close and free. Never
    // more than the window, so they hold no more descriptors than it does.
    std::vector<folder_read> done_with;

    // Folders of the window a thread that wakes takes in one go: a thread
    // that reads a few folders for each wake costs the walk's thread fewer
    // wakes than one woken for every folder. A batch is a part of one
    // thread's share of the window, not of the whole, so that every thread
    // can be at work when the walk gains on them (a folder takes a few
    // hundred microseconds to read, many times what the walk spends on it).
    std::size_t batch() const { return std::max<std::size_t>(1, posix::folders_per_thread / 2); }

    // Wakes waiting threads, one for each batch of folders in the window
    // that nobody reads yet, less the threads at work, which go on to them:
    // waking one for each folder would keep them fighting over the lock,
    // and each wake costs the walk's thread a call into the kernel. A
    // folder the walk reaches within a batch wakes one at once.
    void wake();

    // A folder the walk is done with, for a thread to close and free
    // between its reads; into here only when they have fallen behind, so
    // that no more are held than the window. With the lock held.
    void let_go(folder_read done, std::vector<folder_read>& here);

    // Closes and frees the folders the walk is done with, the lock let go
    // meanwhile.
    void close_done_with(std::unique_lock<std::mutex>& held);

    // The folder's place, for the folders in it; none past the budget.
    std::shared_ptr<const posix::folder_place> counted_place(const folder& dir);

    // What descending() told, for the walk's next take; the walk's alone.
    struct descending_told {
        std::string parent, names, path;
        std::vector<folder_id> above;
        folder_read done;
        bool any = false;
    } told;

    // Puts in the order the sub-directories descending() told of that no
    // thread told of first, and lets its folder go (into gone when the walk
    // closes it). With the lock held.
    void tell_descending(std::vector<folder_read>& gone);

    // The first folder of the window that nobody reads yet.
    node_ptr next_to_read();

    // Past a window of folders held read ahead, the one farthest from the
    // walk is let go (into gone) and is to be read again when the window
    // reaches it. With the lock held.
    void keep_to_window(std::vector<folder_read>& gone);

    // Puts a folder in the order before the given place, and in the index.
    node_ptr add(std::list<node_ptr>::iterator before, std::string path, std::size_t depth,
                 std::vector<folder_id> above);
    // Puts a folder made beforehand in the order and the index, the same way.
    void put(std::list<node_ptr>::iterator before, node_ptr n);

    // Takes the folder out of the order, for a thread to free; gone gets
    // the spent folders when no thread would free them soon, and places the
    // place of the folder it is in, which it holds no longer: a spent
    // folder keeping it would keep that folder's descriptor open until a
    // thread frees it, however long the walk holds none.
    void remove(const node_ptr& n, std::list<node_ptr>& gone,
                std::vector<std::shared_ptr<const posix::folder_place>>& places);

    // A reading thread: reads the folders of the window that nobody reads
    // yet, and closes what the walk let go, until it is stopped.
    void run();
};

}  // namespace lumbra::host
