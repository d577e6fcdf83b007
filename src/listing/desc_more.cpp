#include "listing/desc_more.h"

#include <cstring>

namespace lumbra {

std::optional<std::uint32_t> desc_more_store::start(std::string_view text)
{
    // The end mark of the lines before stays.
    if (open_)
        ++blocks_.used;
    open_ = false;
    if ((blocks_.empty() || blocks_.used + text.size() + 2 > block_size) && !blocks_.next())
        return std::nullopt;
    auto at = static_cast<std::uint32_t>(blocks_.current() * block_size + blocks_.used);
    open_ = true;
    if (!add(text))
        return std::nullopt;
    return at;
}

bool desc_more_store::add(std::string_view text)
{
    if (blocks_.used + text.size() + 2 > block_size) {
        // The end mark always has its byte in the block.
        blocks_.here()[blocks_.used] = more_next_block;
        if (!blocks_.next())
            return false;
    }
    unsigned char* p = blocks_.here() + blocks_.used;
    p[0] = static_cast<unsigned char>(text.size());
    std::memcpy(p + 1, text.data(), text.size());
    p[1 + text.size()] = end_of_lines;
    blocks_.used += 1 + text.size();
    return true;
}

}  // namespace lumbra
