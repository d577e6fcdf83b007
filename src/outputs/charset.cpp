#include "outputs/charset.h"

#include "outputs/formats.h"
#include "run/names.h"

namespace lumbra {

namespace {

struct known_charset {
    std::string_view option;
    const char* host;
};

constexpr known_charset charsets[] = {
    {"cp437", "CP437"}, {"cp850", "CP850"}, {"cp1252", "CP1252"}, {"latin1", "ISO-8859-1"}, {"utf-8", "UTF-8"},
};

}  // namespace

const char* host_charset_name(std::string_view name)
{
    for (const known_charset& c : charsets)
        if (c.option == name)
            return c.host;
    return nullptr;
}

bool board_charset_known(std::string_view name) { return host_charset_name(name) != nullptr; }

std::unique_ptr<board_text> board_text::open(std::string_view charset)
{
    const char* host_name = host_charset_name(charset);
    if (!host_name)
        return nullptr;
    if (charset == "utf-8")
        return std::unique_ptr<board_text>(new board_text(nullptr));
    auto decoder = host::open_charset(host_name);
    if (!decoder)
        return nullptr;
    return std::unique_ptr<board_text>(new board_text(std::move(decoder)));
}

void board_text::path(std::string_view raw, std::string& out)
{
    // Every set here reads the bytes below 128 as ASCII.
    if (is_ascii(raw))
        out.append(raw);
    else if (decoder_)
        decoder_->to_utf8(raw, out);
    else
        append_repaired_utf8(out, raw);
}

void board_text::name(std::string_view raw, std::string& out)
{
    std::string masked;
    path(shown_name(raw, masked), out);
}

void board_text::text(std::string_view raw, std::string& out)
{
    // Most text has no control byte: nothing to leave out, nothing to copy.
    if (control_free_run(raw) == raw.size()) {
        path(raw, out);
        return;
    }
    work_.clear();
    append_without_controls(work_, raw);
    path(work_, out);
}

}  // namespace lumbra
