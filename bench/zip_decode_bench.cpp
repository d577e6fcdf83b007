// Times the decoders of shrunk and imploded ZIP members, for
// bench/legacy_zip.py, which times unzip on the same members.
//   zip_decode_bench list ZIP                     method, flags, size, name of each member
//   zip_decode_bench time ZIP MEMBER REPEAT       best seconds of 5 runs of REPEAT expansions
//   zip_decode_bench repeat ZIP MEMBER REPEAT OUT a ZIP holding the member REPEAT times
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "formats/zip_diz.h"
#include "formats/zip_format.h"
#include "formats/zip_implode.h"
#include "formats/zip_shrink.h"

namespace {

using namespace lumbra;

std::string file_bytes(const char* path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct found {
    zip_entry entry;
    std::string data;
};

std::vector<found> members(const std::string& z)
{
    std::string_view all(z);
    std::size_t tail = std::min(all.size(), zip_end_size + zip_longest_comment);
    auto where = zip_find_directory(all.substr(all.size() - tail), all.size());
    std::vector<found> out;
    if (!where)
        return out;
    for (auto& e : zip_entries(all.substr(where->offset, where->size))) {
        auto start = zip_data_start(all.substr(e.local_offset, zip_local_size));
        if (start)
            out.push_back({e, z.substr(e.local_offset + *start, e.compressed_size)});
    }
    return out;
}

std::optional<std::string> expand(const found& m)
{
    if (m.entry.method == zip_shrunk)
        return unshrink(m.data, m.entry.size);
    if (m.entry.method == zip_imploded)
        return explode(m.data, m.entry.flags, m.entry.size);
    return std::nullopt;
}

void put(std::string& s, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string repeated(const found& m, int repeat)
{
    std::string body, directory;
    const zip_entry& e = m.entry;
    for (int i = 0; i < repeat; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "M%07d", i);
        std::uint32_t offset = static_cast<std::uint32_t>(body.size());
        std::string fields;
        put(fields, e.flags, 2);
        put(fields, e.method, 2);
        put(fields, 0, 4);
        put(fields, e.crc, 4);
        put(fields, static_cast<std::uint32_t>(m.data.size()), 4);
        put(fields, static_cast<std::uint32_t>(e.size), 4);
        put(fields, 8, 2);
        body += "PK\x03\x04";
        put(body, 10, 2);
        body += fields;
        put(body, 0, 2);
        body += std::string(name, 8) + m.data;
        directory += "PK\x01\x02";
        put(directory, 10, 2);
        put(directory, 10, 2);
        directory += fields;
        put(directory, 0, 4);
        put(directory, 0, 4);
        put(directory, 0, 4);
        put(directory, offset, 4);
        directory += std::string(name, 8);
    }
    std::string end = "PK\x05\x06";
    put(end, 0, 4);
    put(end, static_cast<std::uint32_t>(repeat), 2);
    put(end, static_cast<std::uint32_t>(repeat), 2);
    put(end, static_cast<std::uint32_t>(directory.size()), 4);
    put(end, static_cast<std::uint32_t>(body.size()), 4);
    put(end, 0, 2);
    return body + directory + end;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::string z = file_bytes(argv[2]);
    auto all = members(z);
    if (mode == "list") {
        for (const auto& m : all)
            std::cout << m.entry.method << ' ' << m.entry.flags << ' ' << m.entry.size << ' ' << m.entry.name << '\n';
        return 0;
    }
    if (argc < 5)
        return 2;
    auto m = std::find_if(all.begin(), all.end(), [&](const found& f) { return f.entry.name == argv[3]; });
    if (m == all.end())
        return 1;
    const int repeat = std::atoi(argv[4]);
    if (mode == "repeat" && argc == 6) {
        std::ofstream(argv[5], std::ios::binary) << repeated(*m, repeat);
        return 0;
    }
    if (mode != "time")
        return 2;
    double best = 1e9;
    std::size_t total = 0;
    for (int run = 0; run < 5; ++run) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeat; ++i) {
            auto out = expand(*m);
            if (!out || zip_crc32(*out) != m->entry.crc)
                return 1;
            total += out->size();
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::printf("%.6f\n", best);
    return total > 0 ? 0 : 1;
}
