// Raw deflate, for the ZIP output, and raw inflate, for the uploads.
#pragma once

#include <cstddef>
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

// Raw deflate in data expanded to at most size bytes, and whether its
// stream ended with data and within them. None when damaged or followed by
// more bytes. Allocates size bytes.
std::optional<zip_inflated> inflate_raw(std::string_view data, std::size_t size);

}  // namespace lumbra::host
