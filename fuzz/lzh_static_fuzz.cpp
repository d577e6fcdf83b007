// Static-Huffman LZH data (ARJ's methods 1-3, LHA's -lh4- to -lh7-). Byte
// 0 picks the method (its value modulo 5: ARJ, -lh4-, -lh5-, -lh6-,
// -lh7-), bytes 1-2 the size asked for (low byte first); the rest is the
// data. The bytes are either none or exactly that many, and asking for
// fewer gives the first of them.
#include <string>
#include <string_view>

#include "formats/lzh_static.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return -1;
    const lumbra::lzh_static_method* methods[] = {&lumbra::arj_huffman, &lumbra::lha_lh4, &lumbra::lha_lh5,
                                                  &lumbra::lha_lh6, &lumbra::lha_lh7};
    const lumbra::lzh_static_method& method = *methods[data[0] % 5];
    std::size_t wanted = data[1] | static_cast<std::size_t>(data[2]) << 8;
    std::string_view in(reinterpret_cast<const char*>(data) + 3, size - 3);
    auto out = lumbra::lzh_static_decode(in, method, wanted);
    if (!out)
        return 0;
    fuzz::check(out->size() == wanted, "as many bytes as asked for");
    auto shorter = lumbra::lzh_static_decode(in, method, wanted / 2);
    fuzz::check(shorter && *shorter == out->substr(0, wanted / 2), "fewer bytes are the first ones");
    return 0;
}
