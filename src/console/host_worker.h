// A worker thread fed pieces of bytes in order, and one piece of work
// done on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumbra::host {

// Hands pieces of bytes, in the order given, to a consumer on a thread of
// its own, so the walk goes on while they are worked on. At most a few
// pieces wait at a time, so memory stays flat.
class piece_worker {
public:
    explicit piece_worker(std::function<void(std::string_view)> consume);
    ~piece_worker();
    piece_worker(const piece_worker&) = delete;
    piece_worker& operator=(const piece_worker&) = delete;

    // Hands a piece on; without a thread (none could be started) it is
    // consumed here and now.
    void put(std::string piece);
    // The same for a piece that other workers are handed too.
    void put(std::shared_ptr<const std::string> piece);
    // An empty string with the room of a piece already consumed, when there
    // is one: pieces are reused rather than made anew.
    std::string spare();
    // Waits until every piece is consumed and the thread has ended; throws
    // again what the consumer threw (memory running out).
    void finish();
    // The same, for a run that failed: what the consumer threw is dropped.
    void stop();

private:
    void start();
    struct state;
    std::unique_ptr<state> state_;
};

// Pieces of bytes handed to several workers, the room of each taken back
// for a later piece once every worker is done with it: no allocation, and
// no page touched for the first time, for each piece.
class shared_pieces {
public:
    shared_pieces();
    // An empty string with a spent piece's room when one is back.
    std::string take();
    // The piece to hand to every worker; its room comes back when the last
    // lets it go, on that worker's thread.
    std::shared_ptr<const std::string> share(std::string piece);

private:
    struct state;
    std::shared_ptr<state> state_;
};

// One piece of work on a thread of its own, for what waits on the host
// while other work goes on (a file stored on disk while the others are);
// done at once, on the caller's thread, when no thread can be started.
class side_task {
public:
    explicit side_task(std::function<void()> work);
    // Waits for the work; what it threw is dropped (a run that failed).
    ~side_task();
    side_task(const side_task&) = delete;
    side_task& operator=(const side_task&) = delete;

    // Waits until the work is done; throws again what it threw.
    void wait();

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace lumbra::host
