// The reader of uploads' descriptions: an archive's bytes, as a file of a
// folder, read for its FILE_ID.DIZ and taken apart into the lines of an
// entry. Byte 0 chooses the kind of archive (bits 0-1: zip, lha, rar, 7z)
// and long descriptions (bit 2); the rest is the file. Whatever the bytes,
// the reader holds at most its limit and the lines keep the listing's
// rules.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "listing/diz.h"

namespace {

bool shows_cleanly(std::string_view text)
{
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return -1;
    using lumbra::host::archive_kind;
    const archive_kind kinds[] = {archive_kind::zip, archive_kind::lha, archive_kind::rar, archive_kind::seven_zip};
    archive_kind kind = kinds[data[0] & 3];
    bool long_lines = data[0] & 4;
    fuzz::fresh_run();
    fuzz::write_scratch("upload", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    static auto folder = lumbra::host::open_folder("F:\\");
    if (!folder)
        fuzz::broken("the scratch folder does not open");
    lumbra::host::search_record entry;
    if (folder->find_first("upload", 0, entry) != 0)
        fuzz::broken("the scratch file is not found");
    std::optional<std::string> bytes = folder->read_diz(entry, kind, lumbra::diz_byte_limit);
    if (!bytes)
        return 0;
    fuzz::check(bytes->size() <= lumbra::diz_byte_limit, "at most the limit of the member is held");
    std::optional<lumbra::diz_description> d = lumbra::diz_lines(*bytes, long_lines);
    if (!d)
        return 0;
    fuzz::check(!d->text.empty() && d->text.size() <= 44 && d->text[0] != ' ', "the description is cut and trimmed");
    fuzz::check(shows_cleanly(d->text), "no control byte in the description");
    fuzz::check(long_lines || d->more.empty(), "lines under the entry only with long descriptions");
    fuzz::check(d->more.size() <= lumbra::diz_more_limit, "at most nine lines under the entry");
    for (const std::string& line : d->more) {
        // A line left for its text may show only blanks once cut at 44.
        fuzz::check(!line.empty() && line.size() <= 44, "a line is kept and cut");
        fuzz::check(shows_cleanly(line), "no control byte in a line");
    }
    return 0;
}
