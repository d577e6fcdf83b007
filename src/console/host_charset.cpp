// Character sets through iconv: the board's text turned into UTF-8 for
// the JSON and HTML outputs.
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "console/host.h"

namespace lumbra::host {

namespace {

constexpr const char* replacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::size_t out_piece = 1024;

iconv_t handle_of(void* h) { return static_cast<iconv_t>(h); }

}  // namespace

std::unique_ptr<charset_decoder> open_charset(const char* host_name)
{
    iconv_t cd = iconv_open("UTF-8", host_name);
    // iconv's own mark of failure.
    if (cd == reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr)
        return nullptr;
    return std::unique_ptr<charset_decoder>(new charset_decoder(cd));
}

charset_decoder::~charset_decoder() { iconv_close(handle_of(handle_)); }

void charset_decoder::to_utf8(std::string_view in, std::string& out)
{
    char* from = const_cast<char*>(in.data());
    std::size_t left = in.size();
    iconv(handle_of(handle_), nullptr, nullptr, nullptr, nullptr);
    while (left > 0) {
        std::size_t had = out.size();
        out.resize(had + out_piece);
        char* to = out.data() + had;
        std::size_t room = out_piece;
        std::size_t rc = iconv(handle_of(handle_), &from, &left, &to, &room);
        out.resize(had + out_piece - room);
        if (rc != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // A byte the set does not define, or a sequence cut short: one
        // replacement character, and on after that byte.
        out += replacement;
        ++from;
        --left;
        iconv(handle_of(handle_), nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace lumbra::host
