// Entry lines. Byte 0 holds the switches (bit 0 list_dirs, 1 file_times,
// 2 skip_control_files, 3 a sub-directory, 4 a small size), bytes 1-8 the
// size, 9-10 the date word, 11-12 the time word; the rest is the name (up
// to 255 characters). Each line is compared with a plain model.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "listing/descriptions.h"
#include "listing/entry.h"
#include "run/names.h"

namespace {

std::string dos_encoded(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 13)
        return -1;
    fuzz::fresh_run();
    auto& s = lumbra::run_settings;
    std::uint8_t sw = data[0];
    s.list_dirs = sw & 1;
    s.file_times = (sw >> 1) & 1;
    s.skip_control_files = (sw >> 2) & 1;
    std::uint64_t raw = 0;
    for (int i = 0; i < 8; ++i)
        raw |= static_cast<std::uint64_t>(data[1 + i]) << (8 * i);
    std::int64_t fsize = static_cast<std::int64_t>(raw);
    if (sw & 8)
        fsize = -1;
    else if (sw & 16)
        fsize = static_cast<std::int32_t>(raw & 0xFFFFFF) - 1;
    auto date = static_cast<std::uint16_t>(data[9] | (data[10] << 8));
    auto time = static_cast<std::uint16_t>(data[11] | (data[12] << 8));

    char name[256];
    std::size_t len = size - 13 < 255 ? size - 13 : 255;
    std::memcpy(name, data + 13, len);
    name[len] = '\0';
    std::string original(name);
    std::string low(name);
    for (char& c : low)
        c = fuzz::lower(c);

    // The walk's line for the entry: none where the run's rules give it
    // none, else its columns under its lower-cased name.
    std::string listing;
    s.hidden_files = 1;
    if (lumbra::entry_rules_of_run().listed(name, fsize == -1)) {
        std::string folded(name);
        lumbra::fold_letters(folded.data());
        fuzz::check(folded == low, "the name is lower-cased");
        lumbra::entry_description found;
        lumbra::describe_noted_in(nullptr, 0, found);
        std::string text, masked;
        lumbra::append_entry_line(text, masked, folded, fsize, date, time, found);
        auto sink = lumbra::host::open_text_sink(&listing);
        sink->write(text);
        sink->close();
    }
    fuzz::check(original == name, "the name is left alone");

    if ((fsize == -1 && !s.list_dirs) || name[0] == '.') {
        fuzz::check(listing.empty(), "a dropped entry gives no line");
        return 0;
    }
    if (s.skip_control_files && (low == s.access_file.view() || low == s.desc_file.view())) {
        fuzz::check(listing.empty(), "a control file gives no line");
        return 0;
    }
    fuzz::check(listing.size() >= 2 && listing.compare(listing.size() - 2, 2, "\r\n") == 0,
                "the line ends with a line end");

    // Control bytes of a name are shown as "?", so no name can break a line.
    std::string line;
    for (char c : low)
        line += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
    line.append(low.size() < 13 ? 13 - low.size() : 1, ' ');
    char col[64];
    if (fsize == -1)
        line += "< DIR >   ";
    else {
        std::snprintf(col, sizeof col, "%7" PRId64 "   ", fsize);
        line += col;
    }
    if (date == 0)
        line += "00-\?\?\?-00";
    else {
        int month = (date >> 5) & 15;
        std::snprintf(col, sizeof col, "%02u-%s-%02u", static_cast<unsigned>(date & 31),
                      month >= 1 && month <= 12 ? lumbra::month_names[month - 1] : "???",
                      static_cast<unsigned>((1980 + (date >> 9)) % 100));
        line += col;
    }
    if (s.file_times) {
        std::snprintf(col, sizeof col, " %02d:%02d", time >> 11, (time >> 5) & 63);
        line += col;
    }
    line += "   \n";
    fuzz::check(listing == dos_encoded(line), "the line agrees with its columns");
    return 0;
}
