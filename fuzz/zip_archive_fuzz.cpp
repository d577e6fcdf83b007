// A whole ZIP archive, as the archive service is handed one: its
// FILE_ID.DIZ when stored with a method of PKZIP 1.x, stored or deflated,
// at most 4,096 bytes, and never a byte read outside the file.
#include <string>
#include <string_view>

#include "console/host_deflate.h"
#include "formats/zip_diz.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view file(reinterpret_cast<const char*>(data), size);
    auto read = [file](std::uint64_t offset, std::size_t count) {
        fuzz::check(offset <= file.size() && count <= file.size() - offset, "reads lie within the file");
        return std::string(file.substr(static_cast<std::size_t>(offset), count));
    };
    auto diz = lumbra::zip_legacy_diz(read, file.size(), 4096);
    fuzz::check(!diz || diz->size() <= 4096, "at most 4,096 bytes");
    if (auto found = lumbra::zip_find_diz(read, file.size()); found && lumbra::zip_plain_method(found->entry.method)) {
        auto plain = lumbra::zip_plain_member(read, *found, found->tail_at, 4096, lumbra::host::inflate_raw);
        fuzz::check(!plain.bytes || plain.bytes->size() <= 4096, "at most 4,096 bytes");
    }
    return 0;
}
