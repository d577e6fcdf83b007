// A whole LHA (LHarc) archive, as the archive service is handed one: its
// FILE_ID.DIZ, at most 4,096 bytes, and never a byte read outside the
// file.
#include <string>
#include <string_view>

#include "formats/lha_format.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view file(reinterpret_cast<const char*>(data), size);
    auto read = [file](std::uint64_t offset, std::size_t count) {
        fuzz::check(offset <= file.size() && count <= file.size() - offset, "reads lie within the file");
        return std::string(file.substr(static_cast<std::size_t>(offset), count));
    };
    auto diz = lumbra::lha_diz(read, file.size(), 4096);
    fuzz::check(!diz || diz->size() <= 4096, "at most 4,096 bytes");
    return 0;
}
