// Deflate through zlib, for the ZIP output, and inflate, for the uploads.
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "console/host.h"
#include "console/host_posix.h"

namespace lumbra::host {

namespace {

// Raw deflate, as a ZIP member holds it; the default level and memory,
// fixed here so that the same listing always gives the same bytes.
constexpr int deflate_level = 1;
constexpr int raw_window_bits = -15;
constexpr int memory_level = 8;
constexpr std::size_t out_piece = 64 * 1024;

}  // namespace

struct deflater::state {
    z_stream z = {};
};

deflater::deflater() : state_(std::make_unique<state>())
{
    if (deflateInit2(&state_->z, deflate_level, Z_DEFLATED, raw_window_bits, memory_level, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::bad_alloc();
}

deflater::~deflater() { deflateEnd(&state_->z); }

namespace {

void run_deflate(z_stream& z, std::string_view in, int flush, std::string& out)
{
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    for (;;) {
        std::size_t had = out.size();
        out.resize(had + out_piece);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + had);
        z.avail_out = static_cast<uInt>(out_piece);
        int rc = deflate(&z, flush);
        out.resize(had + out_piece - z.avail_out);
        if (rc == Z_STREAM_END || (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0))
            return;
        if (rc == Z_STREAM_ERROR)
            throw std::bad_alloc();
    }
}

}  // namespace

void deflater::put(std::string_view in, std::string& out)
{
    // zlib counts its input in 32 bits.
    constexpr std::size_t most = 1u << 30;
    while (!in.empty()) {
        std::string_view piece = in.substr(0, most);
        run_deflate(state_->z, piece, Z_NO_FLUSH, out);
        in.remove_prefix(piece.size());
    }
}

void deflater::finish(std::string& out) { run_deflate(state_->z, {}, Z_FINISH, out); }

namespace {

// A block of the parallel deflate: the input of a fixed size, and the 32
// KiB of input before it as the dictionary that lets it refer back.
constexpr std::size_t block_size = 64 * 1024;
constexpr std::size_t dictionary_size = 32 * 1024;

// One worker's deflate state, reset for each block.
class block_deflate {
public:
    block_deflate()
    {
        if (deflateInit2(&z_, deflate_level, Z_DEFLATED, raw_window_bits, memory_level, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~block_deflate() { deflateEnd(&z_); }
    block_deflate(const block_deflate&) = delete;
    block_deflate& operator=(const block_deflate&) = delete;

    // The block after its dictionary's bytes, deflated into out: ended by
    // an empty stored block (on a byte's bound, the stream going on), or
    // as the stream's last block.
    void pack(std::string_view bytes, std::size_t dictionary, bool last, std::string& out)
    {
        out.clear();
        if (deflateReset(&z_) != Z_OK)
            throw std::bad_alloc();
        if (dictionary > 0 &&
            deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(dictionary)) !=
                Z_OK)
            throw std::bad_alloc();
        run_deflate(z_, bytes.substr(dictionary), last ? Z_FINISH : Z_SYNC_FLUSH, out);
    }

private:
    z_stream z_ = {};
};

// A block handed to the workers.
struct deflate_job {
    std::uint64_t index = 0;
    std::string bytes;  // the dictionary's bytes, then the block's
    std::size_t dictionary = 0;
    bool last = false;
};

}  // namespace

struct parallel_deflater::state {
    std::mutex lock;
    std::condition_variable has_work, has_room;
    // A turn for each block in hand: the blocks in hand are consecutive,
    // so each waits on its own, and only the next is woken.
    std::vector<std::condition_variable> turns;
    std::deque<deflate_job> waiting;
    std::vector<std::string> spares;
    std::size_t in_hand = 0;       // blocks handed on and not yet told
    std::uint64_t next_index = 0;  // of the block being filled
    std::uint64_t next_told = 0;   // the block packed is told next
    std::size_t most_in_hand = 1;
    bool ended = false, abandoned = false;
    std::exception_ptr failure;
    packed_fn packed;
    deflate_job filling;
    std::vector<std::thread> threads;
    // For the blocks done on the caller's thread.
    std::unique_ptr<block_deflate> here;
    std::string here_out;

    void fail()
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!failure)
            failure = std::current_exception();
    }

    // A block deflated and told, on the caller's thread.
    void do_here(deflate_job& job)
    {
        if (failure || abandoned)
            return;
        try {
            if (!here)
                here = std::make_unique<block_deflate>();
            here->pack(job.bytes, job.dictionary, job.last, here_out);
            packed(std::string_view(job.bytes).substr(job.dictionary), here_out);
        } catch (...) {
            fail();
        }
    }

    void work()
    {
        std::unique_ptr<block_deflate> mine;
        std::string out;
        for (;;) {
            deflate_job job;
            {
                std::unique_lock<std::mutex> hold(lock);
                has_work.wait(hold, [this] { return !waiting.empty() || ended; });
                if (waiting.empty())
                    return;
                job = std::move(waiting.front());
                waiting.pop_front();
            }
            bool skip;
            {
                std::lock_guard<std::mutex> hold(lock);
                skip = failure || abandoned;
            }
            if (!skip) {
                try {
                    if (!mine)
                        mine = std::make_unique<block_deflate>();
                    mine->pack(job.bytes, job.dictionary, job.last, out);
                } catch (...) {
                    fail();
                }
            }
            {
                std::unique_lock<std::mutex> hold(lock);
                turns[job.index % turns.size()].wait(hold, [&] { return next_told == job.index; });
                skip = failure || abandoned;
            }
            // This thread alone has the turn: the blocks are told in order.
            if (!skip) {
                try {
                    packed(std::string_view(job.bytes).substr(job.dictionary), out);
                } catch (...) {
                    fail();
                }
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                ++next_told;
                --in_hand;
                job.bytes.clear();
                if (spares.size() < most_in_hand)
                    spares.push_back(std::move(job.bytes));
            }
            turns[(job.index + 1) % turns.size()].notify_one();
            has_room.notify_one();
        }
    }

    // The block being filled handed on, and the next one begun with its
    // dictionary.
    void hand_on(bool last)
    {
        deflate_job job = std::move(filling);
        job.last = last;
        filling = {};
        filling.index = ++next_index;
        if (!last) {
            std::unique_lock<std::mutex> hold(lock);
            if (!spares.empty()) {
                filling.bytes = std::move(spares.back());
                spares.pop_back();
            }
        }
        if (!last) {
            filling.bytes.reserve(dictionary_size + block_size);
            std::size_t kept = std::min(dictionary_size, job.bytes.size());
            filling.bytes.append(job.bytes, job.bytes.size() - kept, kept);
            filling.dictionary = kept;
        }
        if (threads.empty()) {
            do_here(job);
            return;
        }
        {
            std::unique_lock<std::mutex> hold(lock);
            has_room.wait(hold, [this] { return in_hand < most_in_hand; });
            ++in_hand;
            waiting.push_back(std::move(job));
        }
        has_work.notify_one();
    }

    void end_threads()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            ended = true;
        }
        has_work.notify_all();
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    }
};

parallel_deflater::parallel_deflater(unsigned threads, packed_fn packed) : state_(std::make_unique<state>())
{
    state& st = *state_;
    st.packed = std::move(packed);
    st.filling.bytes.reserve(block_size);
    // Started with the ending signals held off, as every thread beside the
    // walk's is.
    st.turns = std::vector<std::condition_variable>(threads + 1);
    posix::signal_hold hold;
    try {
        for (unsigned i = 0; i < threads; ++i)
            st.threads.emplace_back([&st] { st.work(); });
    } catch (const std::system_error&) {
        // Fewer threads, or none: the caller's deflates the blocks then.
    }
    // A block waits for each worker, and one more: at most a turn each.
    std::lock_guard<std::mutex> held(st.lock);
    st.most_in_hand = st.threads.size() + 1;
}

parallel_deflater::~parallel_deflater() { stop(); }

void parallel_deflater::put(std::string_view in)
{
    state& st = *state_;
    while (!in.empty()) {
        std::string& bytes = st.filling.bytes;
        std::size_t room = st.filling.dictionary + block_size - bytes.size();
        std::size_t take = std::min(room, in.size());
        bytes.append(in.substr(0, take));
        in.remove_prefix(take);
        if (take == room)
            st.hand_on(false);
    }
}

void parallel_deflater::finish()
{
    state& st = *state_;
    if (!st.ended) {
        st.hand_on(true);
        st.end_threads();
    }
    if (st.failure) {
        std::exception_ptr failure = st.failure;
        st.failure = nullptr;
        std::rethrow_exception(failure);
    }
}

void parallel_deflater::stop()
{
    state& st = *state_;
    if (st.ended)
        return;
    {
        std::lock_guard<std::mutex> hold(st.lock);
        st.abandoned = true;
    }
    st.end_threads();
    st.failure = nullptr;
}

namespace {

// One inflate state a thread, reset for each member: an upload costs no
// allocation of zlib's state or window.
class inflate_state {
public:
    inflate_state() { ready_ = inflateInit2(&z_, raw_window_bits) == Z_OK; }
    ~inflate_state()
    {
        if (ready_)
            inflateEnd(&z_);
    }
    inflate_state(const inflate_state&) = delete;
    inflate_state& operator=(const inflate_state&) = delete;
    // The stream, reset; none when zlib could not be set up.
    z_stream* fresh()
    {
        if (!ready_ || inflateReset(&z_) != Z_OK)
            return nullptr;
        return &z_;
    }

private:
    z_stream z_ = {};
    bool ready_ = false;
};

}  // namespace

std::optional<zip_inflated> inflate_raw(std::string_view data, std::size_t size)
{
    // zlib counts in 32 bits; a member's read is far smaller.
    constexpr std::size_t most = 1u << 30;
    if (data.size() > most || size > most)
        return std::nullopt;
    thread_local inflate_state state;
    z_stream* z = state.fresh();
    if (!z)
        return std::nullopt;
    zip_inflated out{std::string(size, '\0'), false};
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z->avail_in = static_cast<uInt>(data.size());
    z->next_out = reinterpret_cast<Bytef*>(out.bytes.data());
    z->avail_out = static_cast<uInt>(size);
    const int rc = inflate(z, Z_FINISH);
    out.bytes.resize(size - z->avail_out);
    if (rc == Z_STREAM_END) {
        // Bytes past the stream's end are damage too.
        if (z->avail_in != 0)
            return std::nullopt;
        out.ended = true;
        return out;
    }
    // Short of output or of input; damage otherwise.
    if (rc != Z_BUF_ERROR && rc != Z_OK)
        return std::nullopt;
    return out;
}

}  // namespace lumbra::host
