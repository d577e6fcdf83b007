// A worker thread fed pieces of bytes in order: the outputs' formatting and
// the ZIP's compression run beside the walk; and one piece of work on a
// thread of its own (an output stored on disk beside the others). Where no
// thread can be started (a process limit, no memory for its stack) the
// work is done on the caller's thread: slower, never an abort.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "console/host_posix.h"

namespace lumbra::host {

namespace {
constexpr std::size_t most_waiting = 2;
constexpr std::size_t most_spares = 1;

#ifdef __GLIBC__
void give_back_freed_memory() { malloc_trim(0); }
#else
void give_back_freed_memory() {}
#endif

// When the freed memory of the process was last given back, in ticks of
// the steady clock; 0 before the first piece was worked on.
std::atomic<std::chrono::steady_clock::rep> last_given_back{0};

// Between two pieces, at most once in a while: the allocator keeps the
// pages freed by the folders read ahead, in an arena for each reading
// thread, and without this a run's peak memory grows with its tree. (A
// give-back costs about a millisecond: a tenth of one worker's time.)
void give_back_now_and_then()
{
    constexpr std::chrono::steady_clock::duration every = std::chrono::milliseconds(10);
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = last_given_back.load(std::memory_order_relaxed);
    if (last == 0) {
        last_given_back.compare_exchange_strong(last, now, std::memory_order_relaxed);
        return;
    }
    if (now - last < every.count() || !last_given_back.compare_exchange_strong(last, now, std::memory_order_relaxed))
        return;
    give_back_freed_memory();
}
}  // namespace

// A piece as it waits: the worker's own, or one shared with other workers.
struct waiting_piece {
    std::string own;
    std::shared_ptr<const std::string> shared;
    std::string_view bytes() const { return shared ? std::string_view(*shared) : std::string_view(own); }
};

struct piece_worker::state {
    std::mutex lock;
    // Each side is woken only when it waits: a wake-up is a call to the
    // kernel, and the walk makes thousands of pieces.
    std::condition_variable has_work, has_room;
    bool worker_waits = false, producer_waits = false;
    std::deque<waiting_piece> waiting;
    std::vector<std::string> spares;
    bool ended = false;
    std::exception_ptr failure;
    std::function<void(std::string_view)> consume;
    std::thread thread;

    // Works on one piece, keeping what it throws for finish().
    void work(std::string_view piece)
    {
        try {
            if (!failure)
                consume(piece);
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock);
            failure = std::current_exception();
        }
    }

    void put(waiting_piece piece)
    {
        std::unique_lock<std::mutex> hold(lock);
        while (waiting.size() >= most_waiting) {
            producer_waits = true;
            has_room.wait(hold);
        }
        producer_waits = false;
        waiting.push_back(std::move(piece));
        bool wake = worker_waits;
        hold.unlock();
        if (wake)
            has_work.notify_one();
    }
};

piece_worker::piece_worker(std::function<void(std::string_view)> consume) : state_(std::make_unique<state>())
{
    state& st = *state_;
    // The thread starts with the ending signals held off, and keeps them
    // so: they reach the walk's thread alone, whose holds then keep every
    // file it makes known to the handlers.
    posix::signal_hold hold;
    st.consume = std::move(consume);
    try {
        start();
    } catch (const std::system_error&) {
        // No thread: put() works on each piece itself.
    }
}

void piece_worker::start()
{
    state& st = *state_;
    st.thread = std::thread([&st] {
        for (;;) {
            waiting_piece taken;
            bool wake;
            {
                std::unique_lock<std::mutex> hold(st.lock);
                while (st.waiting.empty() && !st.ended) {
                    st.worker_waits = true;
                    st.has_work.wait(hold);
                }
                st.worker_waits = false;
                if (st.waiting.empty())
                    return;
                taken = std::move(st.waiting.front());
                st.waiting.pop_front();
                wake = st.producer_waits;
            }
            if (wake)
                st.has_room.notify_one();
            st.work(taken.bytes());
            give_back_now_and_then();
            if (taken.shared) {
                taken.shared.reset();
                continue;
            }
            std::string piece = std::move(taken.own);
            piece.clear();
            std::lock_guard<std::mutex> hold(st.lock);
            if (st.spares.size() < most_spares) {
                try {
                    st.spares.push_back(std::move(piece));
                } catch (const std::bad_alloc&) {
                    // No spare kept: the next piece is made anew.
                }
            }
        }
    });
}

piece_worker::~piece_worker() { stop(); }

void piece_worker::stop()
{
    state& st = *state_;
    if (st.thread.joinable()) {
        {
            std::lock_guard<std::mutex> hold(st.lock);
            st.ended = true;
        }
        st.has_work.notify_all();
        st.thread.join();
    }
    st.ended = true;
}

void piece_worker::put(std::string piece)
{
    state& st = *state_;
    if (!st.thread.joinable()) {
        if (!st.ended)
            st.work(piece);
        return;
    }
    st.put({std::move(piece), nullptr});
}

void piece_worker::put(std::shared_ptr<const std::string> piece)
{
    state& st = *state_;
    if (!st.thread.joinable()) {
        if (!st.ended)
            st.work(*piece);
        return;
    }
    st.put({{}, std::move(piece)});
}

std::string piece_worker::spare()
{
    state& st = *state_;
    std::lock_guard<std::mutex> hold(st.lock);
    if (st.spares.empty())
        return {};
    std::string piece = std::move(st.spares.back());
    st.spares.pop_back();
    return piece;
}

void piece_worker::finish()
{
    stop();
    state& st = *state_;
    if (st.failure) {
        std::exception_ptr failure = st.failure;
        st.failure = nullptr;
        std::rethrow_exception(failure);
    }
}

struct shared_pieces::state {
    // A few: the pieces in hand at a time are the workers' waiting ones.
    static constexpr std::size_t most_spares = 2;
    std::mutex lock;
    std::vector<std::string> spares;
};

shared_pieces::shared_pieces() : state_(std::make_shared<state>()) {}

std::string shared_pieces::take()
{
    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->spares.empty())
        return {};
    std::string piece = std::move(state_->spares.back());
    state_->spares.pop_back();
    return piece;
}

std::shared_ptr<const std::string> shared_pieces::share(std::string piece)
{
    // The room outlives the pool when a worker holds a piece longer.
    std::shared_ptr<state> st = state_;
    return std::shared_ptr<std::string>(new std::string(std::move(piece)), [st](std::string* spent) {
        std::unique_ptr<std::string> owned(spent);
        owned->clear();
        std::lock_guard<std::mutex> hold(st->lock);
        if (st->spares.size() < state::most_spares) {
            try {
                st->spares.push_back(std::move(*owned));
            } catch (const std::bad_alloc&) {
                // Not kept: a later piece is made anew.
            }
        }
    });
}

struct side_task::state {
    std::function<void()> work;
    std::exception_ptr failure;
    std::thread thread;

    void run()
    {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

side_task::side_task(std::function<void()> work) : state_(std::make_unique<state>())
{
    state& st = *state_;
    st.work = std::move(work);
    {
        // Started with the ending signals held off, as every thread beside
        // the walk's is.
        posix::signal_hold hold;
        try {
            st.thread = std::thread([&st] { st.run(); });
            return;
        } catch (const std::system_error&) {
            // No thread: done here, below.
        }
    }
    st.run();
}

side_task::~side_task()
{
    if (state_->thread.joinable())
        state_->thread.join();
}

void side_task::wait()
{
    state& st = *state_;
    if (st.thread.joinable())
        st.thread.join();
    if (st.failure) {
        std::exception_ptr failure = st.failure;
        st.failure = nullptr;
        std::rethrow_exception(failure);
    }
}

}  // namespace lumbra::host
