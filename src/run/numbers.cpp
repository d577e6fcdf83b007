#include "run/numbers.h"

#include "run/names.h"

namespace lumbra {

bool read_number16(const char*& p, std::int16_t& value)
{
    const char* q = p;
    while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\v' || *q == '\f' || *q == '\r')
        ++q;
    bool negative = false;
    if (*q == '+' || *q == '-')
        negative = *q++ == '-';
    if (!is_ascii_digit(*q))
        return false;
    long magnitude = 0;
    for (; is_ascii_digit(*q); ++q)
        if (magnitude <= 32768)
            magnitude = magnitude * 10 + (*q - '0');
    long v = negative ? -magnitude : magnitude;
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    value = static_cast<std::int16_t>(v);
    p = q;
    return true;
}

std::string grouped_number(std::uint64_t n)
{
    // Written from the last digit back, in one buffer: the page shows the
    // size of every file of the board.
    constexpr std::size_t most_digits = 20, most_commas = 6;
    char text[most_digits + most_commas];
    char* at = text + sizeof text;
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0)
            *--at = ',';
        *--at = static_cast<char>('0' + n % 10);
        n /= 10;
        ++digits;
    } while (n != 0);
    return std::string(at, text + sizeof text);
}

std::string counted(std::uint64_t n, const char* one, const char* many)
{
    return grouped_number(n) + ' ' + (n == 1 ? one : many);
}

}  // namespace lumbra
