// Folders read before the walk gets to them: one folder read in one go as
// a value (identity, control files, entries and their status), and the
// threads that read the folders the walk reaches next, in walk order and a
// few folders per thread ahead of it. Only the walk writes; the threads
// read, and never wait on anything but the disk: a control file that is
// no regular file is left for the walk, which waits in it as it always did.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "console/host_posix.h"

namespace lumbra::host {
namespace {

// The most of one control file that is read ahead; a larger one is read by
// the walk as it goes, so memory stays what the walk itself needs.
constexpr std::size_t most_read_ahead = std::size_t{1} << 20;
// Folders read ahead of the walk, per thread.
constexpr std::size_t folders_per_thread = 4;

bool holds_separator(const std::string& name) { return name.find_first_of("\\/") != std::string::npos; }

// Reads one control file of the folder open on dir ahead of the walk. The
// file is found as the walk finds it: spelled so, else the first entry in
// search order equal to it ignoring case. A failure of the host is kept
// for the walk to meet. False when the walk is to read the file itself,
// and everything after it: it is no regular file (a FIFO would make the
// thread wait, and another user's may not be opened at all), it changed
// since the folder was read, it is large, or it failed.
bool read_control(int dir, const search_state& search, const std::string& name,
                  std::vector<posix::ahead_file>& files,
                  std::unique_ptr<prepared_text> (*prepare)(text_file&) = nullptr)
{
    if (holds_separator(name))
        return false;
    posix::ahead_file file;
    file.name = name;
    unsigned char type = DT_UNKNOWN;
    const char* entry = posix::search_entry(search, name, &type);
    if (type == DT_UNKNOWN && entry) {
        struct stat st;
        if (fstatat(dir, entry, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    // A folder is no text file: not there, as an open of it finds.
    if (!entry || type == DT_DIR) {
        file.state = folder::part::not_there;
        files.push_back(std::move(file));
        return true;
    }
    if (type != DT_REG)
        return false;
    int fd = posix::openat_retrying(dir, entry, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        // Gone, or a link now, since the folder was read: the walk looks.
        if (errno == ENOENT || errno == ELOOP)
            return false;
        bool failed = posix::status_of_error(errno) == open_status::failed;
        file.state = failed ? folder::part::failed : folder::part::not_there;
        files.push_back(std::move(file));
        return !failed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > most_read_ahead) {
        ::close(fd);
        return false;
    }
    file.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    bool whole = true;
    for (;;) {
        if (got == file.bytes.size()) {
            if (got > most_read_ahead) {
                whole = false;
                break;
            }
            file.bytes.resize(got * 2 + 1);
        }
        ssize_t n = ::read(fd, file.bytes.data() + got, file.bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            file.read_failed = true;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!whole)
        return false;
    file.bytes.resize(got);
    file.state = folder::part::there;
    file.id = posix::id_of(st);
    bool failed = file.read_failed;
    if (prepare && !failed) {
        // Made from the very bytes the walk would read; those are kept
        // only for when nothing could be made of them.
        file.made = prepare(*open_text_bytes(file.bytes, file.id, false));
        if (file.made)
            std::string().swap(file.bytes);
    }
    files.push_back(std::move(file));
    return !failed;
}

// A folder the walk never enters: its path leaves no room for the names
// the walk puts after it.
bool beyond_path_limit(const std::string& path, const read_plan& plan)
{
    return std::max(path.size(), host_path_length(path.c_str())) + plan.longest_appended >= path_limit();
}

std::size_t depth_of(const std::string& path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\')); }

}  // namespace

std::unique_ptr<folder> read_folder(const char* dos_path, const read_plan& plan, open_status& status,
                                    const std::vector<folder_id>& above)
{
    wall_time started = posix::stamp_clock();
    std::unique_ptr<folder> dir = open_folder(dos_path, status);
    folder_id id;
    if (!dir || !dir->identity(id) || std::find(above.begin(), above.end(), id) != above.end())
        return dir;
    // Changed in the tick it is read in: a change still to come may leave
    // its stamps as they are, so the walk reads it at its turn.
    dir->stamps_young_ = !(dir->changed_ < started);
    if (dir->stamps_young_)
        return dir;
    auto ahead = std::make_unique<posix::folder_ahead>();
    dir->searched_ = true;
    if (!dir->listable_) {
        // Held by its place alone: the walk finds it gives no entries.
    } else if (!posix::read_search(*ahead, dir->handle_, dir->watched_ ? &dir->host_path_ : nullptr)) {
        ahead->search_failed = true;
    } else {
        // In the order the walk reads them; a folder without its access
        // file is skipped, and nothing else of it is read.
        const search_state& search = *ahead->search;
        int fd = dir->handle_;
        auto& files = ahead->files;
        bool on = read_control(fd, search, plan.access_name, files) && files.back().state == folder::part::there &&
                  read_control(fd, search, plan.desc_name, files, plan.prepare_descriptions) &&
                  (plan.banner_name.empty() || plan.banner_after_entries ||
                   read_control(fd, search, plan.banner_name, files));
        if (on) {
            posix::look_at_entries(*ahead->search, plan.listed);
            // The descriptions file, read second.
            prepared_text* made = files.size() > 1 ? files[1].made.get() : nullptr;
            if (made && plan.note)
                posix::note_entries(*ahead->search, plan.listed, *made, plan.note);
            ahead->folders = posix::folders_of(search, plan.walked_into);
            ahead->entries = true;
            if (!plan.banner_name.empty() && plan.banner_after_entries)
                read_control(fd, search, plan.banner_name, files);
        } else {
            posix::let_search_go(*ahead);
        }
    }
    dir->ahead_ = std::move(ahead);
    // Its identity was just taken: the next ask for it needs no look.
    dir->identity_looked_ = true;
    return dir;
}

// ---- The threads ----------------------------------------------------------

struct read_ahead::shared {
    // A folder the walk will or may enter, in walk order.
    struct node {
        std::string path;
        std::size_t depth = 0;
        std::vector<folder_id> above;  // the folders on the walk path to it
        enum class stage { waiting, reading, read } now = stage::waiting;
        bool let_go = false;  // the walk went past it while it was read
        std::unique_ptr<folder> value;
        open_status status = open_status::not_there;  // of the folder's open, without a value
        std::list<std::shared_ptr<node>>::iterator place;
    };
    using node_ptr = std::shared_ptr<node>;

    read_plan plan;
    std::size_t window = 0;
    std::mutex lock;
    std::condition_variable work, done;
    // Folders not yet taken by the walk, in walk order: a folder's
    // sub-directories come right after it, before its next sibling.
    std::list<node_ptr> order;
    std::unordered_map<std::string, node_ptr> by_path;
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
        by_path.emplace(n->path, n);
        return n;
    }

    void remove(const node_ptr& n)
    {
        order.erase(n->place);
        by_path.erase(n->path);
    }

    void run()
    {
        std::unique_lock<std::mutex> held(lock);
        ++running;
        for (;;) {
            node_ptr n;
            if (!done_with.empty()) {
                // Between two reads: the walk is not kept waiting for it.
                std::vector<std::unique_ptr<folder>> gone;
                gone.swap(done_with);
                held.unlock();
                gone.clear();
                held.lock();
            }
            ++idle;
            work.wait(held, [&] { return stopping || !done_with.empty() || (n = next_to_read()) != nullptr; });
            --idle;
            if (stopping)
                return;
            if (!n)
                continue;
            n->now = node::stage::reading;
            held.unlock();
            std::unique_ptr<folder> value;
            std::vector<std::string> below;
            folder_id id;
            open_status status = open_status::not_there;
            try {
                value = read_folder(n->path.c_str(), plan, status, n->above);
                if (value && value->entries_ahead() && value->identity(id))
                    below = value->ahead_sub_directories();
            } catch (...) {
                // Out of memory, say: the walk reads the folder itself.
                value.reset();
                below.clear();
                status = open_status::not_there;
            }
            held.lock();
            if (!done_with.empty()) {
                // Closed before the walk hears of this folder: what it let
                // go while the folder was read is not held past it.
                std::vector<std::unique_ptr<folder>> gone;
                gone.swap(done_with);
                held.unlock();
                gone.clear();
                held.lock();
            }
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
                        add(before, std::move(path), n->depth + 1, above);
                        ++added;
                    }
                }
            } catch (...) {
                // The walk tells of them when it gets there.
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
    std::unique_ptr<folder> value;
    bool was_read = false;
    bool open_failed = false;
    {
        std::unique_lock<std::mutex> held(s.lock);
        auto found = s.by_path.find(dos_path);
        if (found != s.by_path.end()) {
            shared::node_ptr n = found->second;
            while (s.order.front() != n) {
                shared::node_ptr gone = s.order.front();
                if (gone->now == shared::node::stage::reading)
                    gone->let_go = true;
                else if (gone->value)
                    s.let_go(std::move(gone->value), passed);
                s.remove(gone);
            }
            if (n->now != shared::node::stage::waiting) {
                s.awaited = n.get();
                s.done.wait(held, [&] { return n->now == shared::node::stage::read; });
                s.awaited = nullptr;
                value = std::move(n->value);
                was_read = true;
                open_failed = n->status == open_status::failed;
            }
            s.remove(n);
            // The window moved on: folders came into it.
            s.wake();
        }
    }
    passed.clear();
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
    std::string parent = dos_path;
    std::size_t depth = depth_of(parent) + 1;
    bool added = false;
    std::vector<std::unique_ptr<folder>> gone;  // let go here, once the lock is
    {
        std::lock_guard<std::mutex> held(s.lock);
        if (done)
            s.let_go(std::move(done), gone);
        auto before = s.order.begin();
        for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
            std::string path = parent + std::string(names.substr(at, names.find('\0', at) - at)) + '\\';
            if (beyond_path_limit(path, s.plan))
                continue;
            auto found = s.by_path.find(path);
            if (found == s.by_path.end()) {
                s.add(before, std::move(path), depth, above);
                added = true;
                continue;
            }
            // Read ahead already: the next one goes after it and what lies below it.
            const shared::node_ptr& n = found->second;
            before = std::next(n->place);
            while (before != s.order.end() && (*before)->depth > n->depth)
                ++before;
        }
        if (added)
            s.wake();
    }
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
