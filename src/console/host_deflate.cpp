// Deflate through zlib, for the ZIP output, and inflate, for the uploads.
#include <zlib.h>

#include <new>
#include <utility>

#include "console/host.h"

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
        if (rc == Z_STREAM_END || (flush == Z_NO_FLUSH && z.avail_in == 0 && z.avail_out != 0))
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
