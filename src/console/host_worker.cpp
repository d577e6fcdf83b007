// A worker thread fed pieces of bytes in order: the outputs' formatting and
// the ZIP's compression run beside the walk. Where no thread can be started
// (a process limit, no memory for its stack) the pieces are worked on as
// they are put, on the caller's thread: slower, never an abort.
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
}

struct piece_worker::state {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> waiting;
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
            std::string piece;
            {
                std::unique_lock<std::mutex> hold(st.lock);
                st.changed.wait(hold, [&] { return !st.waiting.empty() || st.ended; });
                if (st.waiting.empty())
                    return;
                piece = std::move(st.waiting.front());
                st.waiting.pop_front();
            }
            st.changed.notify_all();
            st.work(piece);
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
        st.changed.notify_all();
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
    std::unique_lock<std::mutex> hold(st.lock);
    st.changed.wait(hold, [&] { return st.waiting.size() < most_waiting; });
    st.waiting.push_back(std::move(piece));
    hold.unlock();
    st.changed.notify_all();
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

}  // namespace lumbra::host
