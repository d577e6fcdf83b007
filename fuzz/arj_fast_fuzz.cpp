// ARJ's method 4: bytes 0-1 the size asked for (low byte first); the rest
// is the data. The bytes are either none or exactly that many, and asking
// for fewer gives the first of them.
#include <string>
#include <string_view>

#include "formats/arj_format.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return -1;
    std::size_t wanted = data[0] | static_cast<std::size_t>(data[1]) << 8;
    std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
    auto out = lumbra::arj_fast_decode(in, wanted);
    if (!out)
        return 0;
    fuzz::check(out->size() == wanted, "as many bytes as asked for");
    auto shorter = lumbra::arj_fast_decode(in, wanted / 2);
    fuzz::check(shorter && *shorter == out->substr(0, wanted / 2), "fewer bytes are the first ones");
    return 0;
}
