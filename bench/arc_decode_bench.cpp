// Times the decoders of ARC members, for bench/legacy_arc.py, which times
// nomarch on the same members.
//   arc_decode_bench list ARC                     method, size, name of each member
//   arc_decode_bench time ARC MEMBER REPEAT       best seconds of 5 runs of REPEAT expansions
//   arc_decode_bench repeat ARC MEMBER REPEAT OUT an ARC holding the member REPEAT times
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "formats/arc_decode.h"
#include "formats/arc_format.h"
#include "formats/crc16.h"

namespace {

using namespace lumbra;

std::string file_bytes(const char* path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The member's header and data REPEAT times under names of their own, and
// the end mark.
std::string repeated(const std::string& a, const arc_member& m, int repeat)
{
    const std::size_t header = m.method == 1 ? arc_old_header_size : arc_header_size;
    std::string one = a.substr(static_cast<std::size_t>(m.data_at) - header, header + m.compressed_size);
    std::string out;
    for (int i = 0; i < repeat; ++i) {
        char name[arc_name_size] = {};
        std::snprintf(name, sizeof name, "M%07d", i);
        one.replace(2, arc_name_size, name, arc_name_size);
        out += one;
    }
    out += static_cast<char>(arc_mark);
    out += static_cast<char>(arc_end);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::string a = file_bytes(argv[2]);
    const zip_read read = [&a](std::uint64_t offset, std::size_t count) {
        return offset < a.size() ? a.substr(static_cast<std::size_t>(offset), count) : std::string();
    };
    const auto all = arc_members(read, a.size());
    if (mode == "list") {
        for (const auto& m : all)
            std::cout << int{m.method} << ' ' << m.size << ' ' << m.name << '\n';
        return 0;
    }
    if (argc < 5)
        return 2;
    auto m = std::find_if(all.begin(), all.end(), [&](const arc_member& f) { return f.name == argv[3]; });
    if (m == all.end())
        return 1;
    const int repeat = std::atoi(argv[4]);
    if (mode == "repeat" && argc == 6) {
        std::ofstream(argv[5], std::ios::binary) << repeated(a, *m, repeat);
        return 0;
    }
    if (mode != "time")
        return 2;
    auto method = arc_method_of(m->method);
    if (!method)
        return 1;
    const std::string data = a.substr(static_cast<std::size_t>(m->data_at), m->compressed_size);
    double best = 1e9;
    std::size_t total = 0;
    for (int run = 0; run < 5; ++run) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeat; ++i) {
            auto out = arc_expand(*method, data, m->size);
            if (!out || crc16(*out) != m->crc)
                return 1;
            total += out->size();
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::printf("%.6f\n", best);
    return total > 0 ? 0 : 1;
}
