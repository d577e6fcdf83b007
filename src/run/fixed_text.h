// Fixed-size texts: the fields of the settings record, and the line
// writer that puts an output line together. Each refuses what does not fit
// instead of cutting it or writing past its end.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

namespace lumbra {

// Holds a zero-terminated string one character shorter than its size.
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

// Puts a line together piece by piece in a buffer of its own. A piece that
// does not fit is refused whole (nothing of it is written) and the writer
// remembers the refusal, so a line never holds half a column.
template <std::size_t Size>
class line_writer {
public:
    static constexpr std::size_t capacity = Size;

    bool put(std::string_view text)
    {
        if (text.size() > Size - len_)
            return refuse();
        std::memcpy(text_ + len_, text.data(), text.size());
        len_ += text.size();
        return true;
    }

    bool put(char c)
    {
        if (len_ == Size)
            return refuse();
        text_[len_++] = c;
        return true;
    }

    bool repeat(char c, std::size_t count)
    {
        if (count > Size - len_)
            return refuse();
        std::memset(text_ + len_, c, count);
        len_ += count;
        return true;
    }

    // A number in decimal, right-aligned in at least width columns that are
    // filled with fill (as printf's "%7ld" with a blank, "%02u" with "0").
    bool number(std::int64_t value, std::size_t width = 0, char fill = ' ')
    {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        if (ec != std::errc())
            return refuse();
        std::size_t n = static_cast<std::size_t>(end - digits);
        std::size_t pad = n < width ? width - n : 0;
        if (pad + n > Size - len_)
            return refuse();
        // Byte by byte: a column is a few characters, and this runs for
        // every column of every entry line.
        for (std::size_t i = 0; i < pad; ++i)
            text_[len_++] = fill;
        for (std::size_t i = 0; i < n; ++i)
            text_[len_++] = digits[i];
        return true;
    }

    std::string_view view() const { return std::string_view(text_, len_); }
    bool refused() const { return refused_; }

private:
    bool refuse()
    {
        refused_ = true;
        return false;
    }

    char text_[Size];
    std::size_t len_ = 0;
    bool refused_ = false;
};

}  // namespace lumbra
