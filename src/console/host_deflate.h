// Raw deflate, for the ZIP output.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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

}  // namespace lumbra::host
