// Imploded ZIP data. Byte 0 holds the general purpose flags (bit 1 the
// 8 KiB window, bit 2 the literal tree), bytes 1-2 the size asked for (low
// byte first); the rest is the data. The bytes are either none or exactly
// that many, and asking for fewer gives the first of them.
#include <string>
#include <string_view>

#include "formats/zip_implode.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return -1;
    std::uint16_t flags = data[0];
    std::size_t wanted = data[1] | static_cast<std::size_t>(data[2]) << 8;
    std::string_view in(reinterpret_cast<const char*>(data) + 3, size - 3);
    auto out = lumbra::explode(in, flags, wanted);
    if (!out)
        return 0;
    fuzz::check(out->size() == wanted, "as many bytes as asked for");
    auto shorter = lumbra::explode(in, flags, wanted / 2);
    fuzz::check(shorter && *shorter == out->substr(0, wanted / 2), "fewer bytes are the first ones");
    return 0;
}
