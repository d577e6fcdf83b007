// Fixed-size texts of the settings record. Each holds a zero-terminated
// string one character shorter than its size, and refuses what does not
// fit instead of cutting it or writing past its end.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace lumbra {

template <std::size_t Size>
class fixed_text {
    static_assert(Size > 0);

public:
    static constexpr std::size_t capacity = Size - 1;

    fixed_text() { text_[0] = '\0'; }
    fixed_text(const char* init) { text_[0] = '\0'; assign(init); }

    // Replaces the text; false (and the old text kept) when it does not fit.
    bool assign(std::string_view value)
    {
        if (value.size() > capacity)
            return false;
        std::memcpy(text_, value.data(), value.size());
        text_[value.size()] = '\0';
        return true;
    }

    // Adds to the end; false (and nothing added) when it does not fit.
    bool append(std::string_view value)
    {
        std::size_t len = size();
        if (value.size() > capacity - len)
            return false;
        std::memcpy(text_ + len, value.data(), value.size());
        text_[len + value.size()] = '\0';
        return true;
    }

    void clear() { text_[0] = '\0'; }
    bool empty() const { return text_[0] == '\0'; }
    std::size_t size() const { return std::strlen(text_); }
    const char* c_str() const { return text_; }
    // Writable view for the in-place conversions (lower case, backslashes);
    // they never change the length.
    char* data() { return text_; }
    std::string_view view() const { return std::string_view(text_); }
    char operator[](std::size_t i) const { return text_[i]; }

private:
    char text_[Size];
};

}  // namespace lumbra
