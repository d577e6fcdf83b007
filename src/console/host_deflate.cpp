// Deflate through zlib, for the ZIP output.
#include <zlib.h>

#include <new>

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

}  // namespace lumbra::host
