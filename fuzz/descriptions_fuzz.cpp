// Descriptions files and lookups. Byte 0 gives the length of the name part
// that follows (bits 0-6; names separated by line ends, looked up
// lower-cased) and long descriptions (bit 7); the rest is the descriptions
// file. The first word of every line is looked up
// as well, and each lookup is compared with a plain model of the file.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "listing/descriptions.h"

namespace {

bool blank(unsigned char c) { return c >= 1 && c <= 32; }

std::string lowered(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = fuzz::lower(c);
    return out;
}

// The pieces a 255-character line buffer reads: at most 254 characters, up
// to and including a line end; each cut at its first zero byte.
std::vector<std::string> pieces_of(const std::string& text)
{
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = 0;
        while (n < 254 && i + n < text.size()) {
            ++n;
            if (text[i + n - 1] == '\n')
                break;
        }
        std::string piece = text.substr(i, n);
        pieces.push_back(piece.substr(0, piece.find('\0')));
        i += n;
    }
    return pieces;
}

struct model_entry {
    std::string name, description;
    std::vector<std::string> more;
};

std::vector<model_entry> model_of(const std::string& text, bool long_lines)
{
    std::vector<model_entry> entries;
    bool above_made_entry = false;
    for (const std::string& piece : pieces_of(text)) {
        if (long_lines && !piece.empty() && (piece[0] == ' ' || piece[0] == '\t')) {
            std::size_t at = piece.find_first_not_of(" \t");
            std::string more;
            while (at < piece.size() && static_cast<unsigned char>(piece[at]) >= 32 && more.size() < 44)
                more += piece[at++];
            if (above_made_entry && !more.empty())
                entries.back().more.push_back(more);
            continue;
        }
        above_made_entry = false;
        const auto* p = reinterpret_cast<const unsigned char*>(piece.c_str());
        while (blank(*p))
            ++p;
        std::string name;
        while (*p > 32 && name.size() < 15)
            name += static_cast<char>(*p++);
        while (blank(*p))
            ++p;
        std::string description;
        while (*p >= 32 && description.size() < 44)
            description += static_cast<char>(*p++);
        if (!name.empty() && !description.empty()) {
            entries.push_back({name, description, {}});
            above_made_entry = true;
        }
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return -1;
    std::size_t names_len = data[0] & 0x7F;
    bool long_lines = data[0] & 0x80;
    if (names_len > size - 1)
        names_len = size - 1;
    std::string_view names_part(reinterpret_cast<const char*>(data) + 1, names_len);
    std::string_view file(reinterpret_cast<const char*>(data) + 1 + names_len, size - 1 - names_len);

    fuzz::fresh_run();
    auto& s = lumbra::run_settings;
    s.no_desc_text.assign("(none)");
    s.long_descriptions = long_lines;
    std::string listing;
    s.listing = lumbra::host::open_text_sink(&listing);
    lumbra::host::text_stream stream = lumbra::host::open_text_bytes(file);
    lumbra::desc_table_ptr table = lumbra::prepare_descriptions(*stream);
    if (!table)
        fuzz::broken("no table made");
    stream.reset();

    std::vector<model_entry> model = model_of(fuzz::dos_decoded(file), long_lines);
    std::vector<std::string> lookups;
    for (std::size_t start = 0; start <= names_part.size() && lookups.size() < 8;) {
        std::size_t end = names_part.find('\n', start);
        if (end == std::string_view::npos)
            end = names_part.size();
        std::string name(names_part.substr(start, end - start));
        name = name.substr(0, name.find('\0')).substr(0, 255);
        lookups.push_back(lowered(name));
        start = end + 1;
    }
    for (std::size_t i = 0; i < model.size() && i < 16; ++i)
        lookups.push_back(lowered(model[i].name));

    std::string expected;
    for (const std::string& name : lookups) {
        int h = lumbra::desc_hash(name.c_str());
        fuzz::check(h >= 0 && h < lumbra::desc_buckets, "desc_hash in 0..252");
        lumbra::entry_description found;
        std::uint32_t note = 0;
        lumbra::note_description(*table, name.c_str(), note);
        lumbra::describe_noted_in(table.get(), note, found);
        std::string column;
        lumbra::append_description(column, found);
        s.listing->write(column);
        std::string text = "(none)";
        std::vector<std::string> more;
        for (const auto& e : model)
            if (lowered(e.name) == name) {
                // The later line wins, with its own continuation lines.
                text = e.description;
                more = e.more;
            }
        expected += "   " + text + "\r\n";
        for (const std::string& line : more)
            expected += std::string(35, ' ') + line + "\r\n";
    }
    s.listing->close();
    fuzz::check(listing == expected, "lookups agree with the descriptions file");
    return 0;
}
