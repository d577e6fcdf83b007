// LArc data as LHA holds it: bit 0 of byte 0 picks -lz5- (else -lzs-),
// bytes 1-2 the size asked for (low byte first); the rest is the data.
// The bytes are either none or exactly that many, and asking for fewer
// gives the first of them.
#include <string>
#include <string_view>

#include "formats/lha_decoders.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return -1;
    auto decode = data[0] & 1 ? lumbra::larc_lz5_decode : lumbra::larc_lzs_decode;
    std::size_t wanted = data[1] | static_cast<std::size_t>(data[2]) << 8;
    std::string_view in(reinterpret_cast<const char*>(data) + 3, size - 3);
    auto out = decode(in, wanted);
    if (!out)
        return 0;
    fuzz::check(out->size() == wanted, "as many bytes as asked for");
    auto shorter = decode(in, wanted / 2);
    fuzz::check(shorter && *shorter == out->substr(0, wanted / 2), "fewer bytes are the first ones");
    return 0;
}
