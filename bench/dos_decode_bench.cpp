// Times the decoders of LHA and ARJ members, for bench/dos_archives.py,
// which times lhasa and arj on the same members. An archive whose name
// ends in ".arj" is read as ARJ, any other as LHA.
//   dos_decode_bench list ARCHIVE                     method, size, name of each member
//   dos_decode_bench time ARCHIVE MEMBER REPEAT       best seconds of 5 runs of REPEAT expansions
//   dos_decode_bench repeat ARCHIVE MEMBER REPEAT OUT an archive holding the member REPEAT times
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/arj_format.h"
#include "formats/lha_format.h"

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
    std::string name, method;
    std::uint64_t header_offset, next;
    std::string data;
    std::uint64_t size;
    std::uint32_t crc;
    int arj_method;
};

struct archive {
    bool arj;
    std::string bytes;
    std::uint64_t first = 0;  // where the first member's header begins
    std::vector<found> members;
};

archive read_archive(const char* path)
{
    archive a{std::string(path).ends_with(".arj") || std::string(path).ends_with(".ARJ"), file_bytes(path), 0, {}};
    const std::string& z = a.bytes;
    zip_read read = [&z](std::uint64_t offset, std::size_t count) {
        return offset > z.size() ? std::string() : z.substr(offset, count);
    };
    if (a.arj) {
        auto offset = arj_first_member(read, z.size());
        a.first = offset.value_or(0);
        while (offset) {
            auto w = arj_member_at(read, *offset, z.size());
            if (!w)
                break;
            const arj_member& m = w->member;
            a.members.push_back({m.path, "-m" + std::to_string(m.method), *offset, w->next,
                                 z.substr(m.data_offset, m.compressed_size), m.size, m.crc, m.method});
            offset = w->next;
        }
    } else {
        std::uint64_t offset = 0;
        while (auto w = lha_member_at(read, offset, z.size())) {
            const lha_member& m = w->member;
            a.members.push_back({m.path, m.method, offset, w->next, z.substr(m.data_offset, m.compressed_size),
                                 m.size, m.crc, 0});
            offset = w->next;
        }
    }
    return a;
}

bool expand_checked(const archive& a, const found& m)
{
    if (a.arj) {
        auto out = arj_expand(m.arj_method, m.data, m.size);
        return out && zip_crc32(*out) == m.crc;
    }
    auto out = lha_expand(m.method, m.data, m.size);
    return out && lha_crc16(*out) == m.crc;
}

// The archive's own start (an ARJ's main header), the member's header and
// data REPEAT times, and the archive's end.
std::string repeated(const archive& a, const found& m, int repeat)
{
    std::string one = a.bytes.substr(m.header_offset, m.next - m.header_offset);
    std::string out = a.bytes.substr(0, a.first);
    for (int i = 0; i < repeat; ++i)
        out += one;
    return out + (a.arj ? std::string("\x60\xEA\0\0", 4) : std::string(1, '\0'));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const archive a = read_archive(argv[2]);
    if (mode == "list") {
        for (const auto& m : a.members)
            std::cout << m.method << ' ' << m.size << ' ' << m.name << '\n';
        return 0;
    }
    if (argc < 5)
        return 2;
    auto m = std::find_if(a.members.begin(), a.members.end(), [&](const found& f) { return f.name == argv[3]; });
    if (m == a.members.end())
        return 1;
    const int repeat = std::atoi(argv[4]);
    if (mode == "repeat" && argc == 6) {
        std::ofstream(argv[5], std::ios::binary) << repeated(a, *m, repeat);
        return 0;
    }
    if (mode != "time")
        return 2;
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeat; ++i)
            if (!expand_checked(a, *m))
                return 1;
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::printf("%.6f\n", best);
    return 0;
}
