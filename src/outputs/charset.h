// The board's character set, and the one converter that turns its names
// and texts into the UTF-8 of the JSON and HTML outputs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console/host.h"

namespace lumbra {

// cp437, cp850, cp1252, latin1 or utf-8, given in lower case.
bool board_charset_known(std::string_view name);
// The host's name of a known set.
const char* host_charset_name(std::string_view name);

class board_text {
public:
    // Null when the host cannot convert from that set.
    static std::unique_ptr<board_text> open(std::string_view charset);

    // A file or folder name: bytes 0-31 and 127 shown as "?", as the
    // listing shows them, then converted.
    void name(std::string_view raw, std::string& out);
    // A path as spelled on the host, converted (its bytes kept).
    void path(std::string_view raw, std::string& out);
    // The operator's text, without terminal controls, converted.
    void text(std::string_view raw, std::string& out);

private:
    explicit board_text(std::unique_ptr<host::charset_decoder> decoder) : decoder_(std::move(decoder)) {}
    // Null for a board in UTF-8, whose text is only repaired: the host's
    // converter lets through forms that are not UTF-8 (five-byte ones).
    std::unique_ptr<host::charset_decoder> decoder_;
    std::string work_;
};

}  // namespace lumbra
