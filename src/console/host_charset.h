// Character sets turned into UTF-8.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lumbra::host {

// Turns text of one character set into UTF-8. A byte or sequence that the
// set does not define becomes U+FFFD.
class charset_decoder {
public:
    ~charset_decoder();
    charset_decoder(const charset_decoder&) = delete;
    charset_decoder& operator=(const charset_decoder&) = delete;

    // Appends the UTF-8 form of in to out.
    void to_utf8(std::string_view in, std::string& out);

private:
    friend std::unique_ptr<charset_decoder> open_charset(const char* host_name);
    explicit charset_decoder(void* handle) : handle_(handle) {}
    void* handle_;
};
// The host's name of the set ("CP437", "UTF-8"...); null when it has none.
std::unique_ptr<charset_decoder> open_charset(const char* host_name);

}  // namespace lumbra::host
