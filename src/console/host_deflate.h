// Raw deflate, for the ZIP output, and raw inflate, for the uploads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/zip_diz.h"

namespace lumbra::host {

// Raw deflate (no zlib or gzip wrapper), the same bytes for the same input
// however it is cut into pieces.
class deflater {
public:
    deflater();
    ~deflater();
    deflater(const deflater&) = delete;
    deflater& operator=(const deflater&) = delete;

    // Compresses more input; what comes out is appended to out.
    void put(std::string_view in, std::string& out);
    // Ends the stream.
    void finish(std::string& out);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// Raw deflate on several threads: the input is cut into blocks of a fixed
// size, each deflated with the 32 KiB before it as its dictionary, so the
// same input gives the same bytes however it is handed in, on any threads.
class parallel_deflater {
public:
    // Each block's input and its deflated bytes go to packed, in order, on
    // one worker thread at a time (on the caller's when none can start).
    using packed_fn = std::function<void(std::string_view in, std::string_view packed)>;
    parallel_deflater(unsigned threads, packed_fn packed);
    ~parallel_deflater();
    parallel_deflater(const parallel_deflater&) = delete;
    parallel_deflater& operator=(const parallel_deflater&) = delete;

    // Takes a copy of more input; waits while a few blocks are in hand.
    void put(std::string_view in);
    // Ends the stream and waits for every block; throws again what the
    // deflating or packed threw.
    void finish();
    // The same for a run that failed: nothing more is told, nothing thrown.
    void stop();

private:
    struct state;
    std::unique_ptr<state> state_;
};

// Raw deflate in data expanded to at most size bytes, and whether its
// stream ended with data and within them. None when damaged or followed by
// more bytes. Allocates size bytes.
std::optional<zip_inflated> inflate_raw(std::string_view data, std::size_t size);

}  // namespace lumbra::host
