// ARC archives: the decoders of each method against nomarch on real
// uploads, on archives Debian's arc makes at test time and on data made
// here for the methods arc no longer writes; hostile data; the walk of the
// headers; and the host's reading of a FILE_ID.DIZ.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console/host_archive.h"
#include "formats/arc_decode.h"
#include "formats/arc_format.h"
#include "formats/crc16.h"
#include "support/legacy_zips.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::file_bytes;

constexpr std::size_t diz_limit = 4096;
constexpr const char* nomarch_program = "/usr/bin/nomarch";
constexpr const char* arc_program = "/usr/bin/arc";

#define LUMBRA_NEED_PROGRAM(program, package)                                                         \
    if (access(program, X_OK) != 0)                                                                   \
    GTEST_SKIP() << "no " << program << " (Debian package " << package << ")"

// The uploads of shared/testdata/legacy-archives beside the source tree or
// beside its folder of work trees; none when they are not there.
std::optional<std::string> legacy_archive_folder()
{
    for (const char* up : {"/../shared/testdata/legacy-archives", "/../../shared/testdata/legacy-archives"}) {
        const std::string p = std::string(LUMBRA2_SOURCE_DIR) + up;
        if (std::filesystem::is_regular_file(p + "/LADDER.ARC"))
            return std::filesystem::canonical(p).string();
    }
    return std::nullopt;
}

zip_read text_reader(const std::string& bytes)
{
    return [&bytes](std::uint64_t offset, std::size_t count) {
        if (offset >= bytes.size())
            return std::string();
        return bytes.substr(static_cast<std::size_t>(offset), count);
    };
}

// What nomarch -p gives for a member; the test fails when nomarch reports
// a fault.
std::string nomarch_member(const std::string& archive, const std::string& member)
{
    test::run_options options;
    options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    // A name that begins with "-" is matched by a wildcard, not taken for
    // an option.
    std::string match = member;
    if (!match.empty() && match[0] == '-')
        match[0] = '?';
    auto r = test::run_program({nomarch_program, "-p", "-U", archive, match}, options);
    EXPECT_EQ(r.status, 0) << archive << " " << member << ": " << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << archive << " " << member << ": " << r.err;
    return r.out;
}

// Every member of the archive at path expanded whole (its CRC-16 checked)
// and as a description reads it, against nomarch; the count of members of
// each method.
std::map<int, int> check_every_member(const std::string& path)
{
    std::map<int, int> methods;
    const std::string bytes = file_bytes(path);
    const zip_read read = text_reader(bytes);
    for (const arc_member& m : arc_members(read, bytes.size())) {
        SCOPED_TRACE(path + " " + m.name + " method " + std::to_string(m.method));
        ++methods[m.method];
        const std::string expected = nomarch_member(path, m.name);
        EXPECT_EQ(expected.size(), m.size);
        EXPECT_EQ(arc_member_data(read, m, m.size), expected);
        EXPECT_EQ(arc_member_data(read, m, diz_limit), expected.substr(0, diz_limit));
    }
    return methods;
}

TEST(Arc, RealUploadsExpandAsNomarchGivesThem)
{
    LUMBRA_NEED_PROGRAM(nomarch_program, "nomarch");
    auto folder = legacy_archive_folder();
    if (!folder)
        GTEST_SKIP() << "the uploads of shared/testdata/legacy-archives are not here";
    struct row {
        const char* file;
        std::map<int, int> methods;
    } rows[] = {
        {"AMSTRAD.ARC", {{8, 2}}},
        {"B5-CLOCK.ARC", {{8, 21}, {9, 2}}},
        {"LADDER.ARC", {{3, 1}, {4, 3}}},
        {"MAILUTIL.ARC", {{3, 1}, {8, 6}}},
        {"TESTPICS.ARC", {{2, 3}}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(check_every_member(*folder + "/" + r.file), r.methods) << r.file;
}

// ---- Archives made at test time by Debian's arc ---------------------------

// Bytes of each kind that arc stores, packs, squeezes or crunches.
std::vector<std::pair<std::string, std::string>> arc_inputs()
{
    std::mt19937 random(1993);
    auto draw = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::string noise, runs, skewed, text, spread;
    for (int i = 0; i < 3000; ++i)
        noise += static_cast<char>(draw(256));
    for (int i = 0; i < 200; ++i)
        runs += std::string(4 + draw(36), static_cast<char>('A' + draw(5)));
    const std::string alphabet = "aaaaaaaabbbbccde\x90";
    for (int i = 0; i < 6000; ++i)
        skewed += alphabet[static_cast<std::size_t>(draw(static_cast<int>(alphabet.size())))];
    // Bytes of every value, small ones most often: squeezing does best.
    std::geometric_distribution<int> small(0.05);
    for (int i = 0; i < 6000; ++i)
        spread += static_cast<char>(std::min(255, small(random)));
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + " of the text of the board, " + std::to_string(draw(100000)) + "\r\n";
    return {
        {"FILE_ID.DIZ", "\x1b[1;33mZapper\x1b[0m 2.0 - the door game\r\nSecond line\r\n"},
        {"NOISE.BIN", noise},
        {"RUNS.TXT", runs},
        {"SKEWED.TXT", skewed},
        {"SPREAD.BIN", spread},
        {"TEXT.TXT", text},
        {"PACKED.TXT", "Hello" + std::string(60, ' ') + "World\r\n"},
        {"MARKS.TXT", "A\x90\x90\x90\x90\x90" "B" + std::string(70, '\x90') + "C" + std::string(9, ' ') + "\x90\r\n"},
        {"EMPTY.TXT", ""},
    };
}

TEST(Arc, ArchivesMadeByArcExpandAsNomarchGivesThem)
{
    LUMBRA_NEED_PROGRAM(nomarch_program, "nomarch");
    LUMBRA_NEED_PROGRAM(arc_program, "arc");
    test::temp_tree tree;
    std::string names;
    for (const auto& [name, bytes] : arc_inputs()) {
        tree.write("in/" + name, bytes);
        names += " " + name;
    }
    std::map<int, int> methods;
    // arc picks the method by content; "s" stores all, "q" squashes.
    for (const char* command : {"a", "as", "aq"}) {
        const std::string archive = tree.path(std::string("made-") + command + ".arc");
        const std::string line = "cd '" + tree.path("in") + "' && " + arc_program + " " + command + " '" + archive +
                                 "'" + names + " >/dev/null";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
        for (auto [method, count] : check_every_member(archive))
            methods[method] += count;
        // The host finds the FILE_ID.DIZ among them.
        int fd = open(archive.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(host::posix::arc_diz(fd, file_bytes(archive).size(), diz_limit), arc_inputs()[0].second) << command;
        close(fd);
    }
    for (int method : {2, 3, 4, 8, 9})
        EXPECT_GT(methods[method], 0) << "no member of method " << method;
}

// ---- Data made here: the methods arc no longer writes ----------------------

void put16(std::string& s, unsigned v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

struct made_member {
    std::string name;
    unsigned char method;
    std::string data;      // as stored
    std::string expanded;  // what it gives
};

// An ARC of the members, in order, with the end mark.
std::string arc_of(const std::vector<made_member>& members)
{
    std::string s;
    for (const auto& m : members) {
        s += static_cast<char>(arc_mark);
        s += static_cast<char>(m.method);
        std::string name = m.name.substr(0, 12);
        name.resize(arc_name_size, '\0');
        s += name;
        put32(s, static_cast<std::uint32_t>(m.data.size()));
        put16(s, 0x1A21);  // 1 Jan 1993
        put16(s, 0x7000);  // 14:00
        put16(s, crc16(m.expanded));
        if (m.method != 1)
            put32(s, static_cast<std::uint32_t>(m.expanded.size()));
        s += m.data;
    }
    return s + static_cast<char>(arc_mark) + static_cast<char>(arc_end);
}

// Runs of three or more as the mark and a count; the mark itself as the
// mark and 0.
std::string packed(const std::string& in)
{
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        std::size_t n = 1;
        while (i + n < in.size() && in[i + n] == in[i] && n < 255)
            ++n;
        const bool mark = static_cast<unsigned char>(in[i]) == 0x90;
        out += in[i];
        if (mark)
            out += '\0';
        if (n >= 3 && !mark) {
            out += '\x90';
            out += static_cast<char>(n);
        } else {
            n = 1;
        }
        i += n;
    }
    return out;
}

// The 12-bit LZW of ARC 4 to 4.6: a string's code is the place its hash
// finds in a table of 4,096, taken places chained to the first free one
// 101 places past the chain's end; codes two in three bytes, first bit
// highest.
class hashed_crunch {
public:
    explicit hashed_crunch(bool fast) : fast_(fast)
    {
        for (unsigned c = 0; c < 256; ++c)
            add(0xFFFF, c);
    }

    std::string crunch(const std::string& in)
    {
        if (in.empty())
            return {};
        std::vector<unsigned> codes;
        unsigned code = find(0xFFFF, static_cast<unsigned char>(in[0]));
        for (std::size_t i = 1; i < in.size(); ++i) {
            const auto c = static_cast<unsigned char>(in[i]);
            const int longer = find(code, c);
            if (longer >= 0) {
                code = static_cast<unsigned>(longer);
                continue;
            }
            codes.push_back(code);
            if (count_ < 4096)
                add(code, c);
            code = static_cast<unsigned>(find(0xFFFF, c));
        }
        codes.push_back(code);
        std::string out;
        for (std::size_t i = 0; i < codes.size(); i += 2) {
            out += static_cast<char>(codes[i] >> 4);
            if (i + 1 == codes.size()) {
                out += static_cast<char>((codes[i] & 0xF) << 4);
                break;
            }
            out += static_cast<char>((codes[i] & 0xF) << 4 | codes[i + 1] >> 8);
            out += static_cast<char>(codes[i + 1] & 0xFF);
        }
        return out;
    }

private:
    unsigned hash(unsigned prefix, unsigned c) const
    {
        const std::uint32_t sum = (prefix + c) & 0xFFFF;
        if (fast_)
            return sum * 15073 & 0xFFF;
        const std::uint32_t key = sum | 0x800;
        return key * key >> 6 & 0xFFF;
    }
    int find(unsigned prefix, unsigned c) const
    {
        for (unsigned at = hash(prefix, c);; at = next_[at]) {
            if (used_[at] && prefix_[at] == prefix && last_[at] == c)
                return static_cast<int>(at);
            if (next_[at] == 0)
                return -1;
        }
    }
    void add(unsigned prefix, unsigned c)
    {
        unsigned at = hash(prefix, c);
        if (used_[at]) {
            while (next_[at] != 0)
                at = next_[at];
            unsigned free = (at + 101) & 0xFFF;
            while (used_[free])
                free = (free + 1) & 0xFFF;
            next_[at] = free;
            at = free;
        }
        used_[at] = true;
        prefix_[at] = prefix;
        last_[at] = c;
        ++count_;
    }

    bool fast_;
    unsigned count_ = 0;
    std::array<bool, 4096> used_{};
    std::array<unsigned, 4096> next_{}, prefix_{}, last_{};
};

// What Debian's arc gives for a member with "arc p": its bytes and a form
// feed after them.
std::string arc_p_member(const std::string& archive, const std::string& member)
{
    test::run_options options;
    options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    auto r = test::run_program({arc_program, "p", archive, member}, options);
    EXPECT_EQ(r.status, 0) << archive << " " << member << ": " << r.err;
    EXPECT_TRUE(!r.out.empty() && r.out.back() == '\f') << archive << " " << member;
    if (!r.out.empty())
        r.out.pop_back();
    return r.out;
}

TEST(Arc, OldMethodsMadeHereExpandAsNomarchGivesThem)
{
    LUMBRA_NEED_PROGRAM(nomarch_program, "nomarch");
    std::vector<made_member> members, fast_hashed;
    for (const auto& [name, bytes] : arc_inputs()) {
        const std::string p = packed(bytes);
        for (const made_member& m : {
                 made_member{"", 1, bytes, bytes},
                 made_member{"", 3, p, bytes},
                 made_member{"", 5, hashed_crunch(false).crunch(bytes), bytes},
                 made_member{"", 6, hashed_crunch(false).crunch(p), bytes},
             }) {
            members.push_back(m);
            std::string& member_name = members.back().name;
            member_name = std::to_string(members.size());
            member_name += ".M";
            member_name += static_cast<char>('0' + m.method);
        }
        fast_hashed.push_back({name, 7, hashed_crunch(true).crunch(p), bytes});
    }
    test::temp_tree tree;
    tree.write("made.arc", arc_of(members));
    std::map<int, int> methods = check_every_member(tree.path("made.arc"));
    const int each = static_cast<int>(arc_inputs().size());
    EXPECT_EQ(methods, (std::map<int, int>{{1, each}, {3, each}, {5, each}, {6, each}}));
}

TEST(Arc, TheFasterHashExpandsAsArcGivesIt)
{
    // nomarch does not read the faster hash of ARC 4.6 (method 7); Debian's
    // arc does, and tests each member's CRC-16.
    LUMBRA_NEED_PROGRAM(arc_program, "arc");
    // ARC stores an empty file; arc does not read an empty crunched one.
    std::vector<made_member> members;
    for (const auto& [name, bytes] : arc_inputs())
        if (!bytes.empty())
            members.push_back({name, 7, hashed_crunch(true).crunch(packed(bytes)), bytes});
    test::temp_tree tree;
    const std::string made = arc_of(members);
    tree.write("made.arc", made);
    test::run_options options;
    options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    auto tested = test::run_program({arc_program, "t", tree.path("made.arc")}, options);
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;
    const std::vector<arc_member> read = arc_members(text_reader(made), made.size());
    ASSERT_EQ(read.size(), members.size());
    for (const arc_member& m : read) {
        SCOPED_TRACE(m.name);
        const std::string expected = arc_p_member(tree.path("made.arc"), m.name);
        EXPECT_EQ(arc_member_data(text_reader(made), m, m.size), expected);
        EXPECT_EQ(arc_member_data(text_reader(made), m, diz_limit), expected.substr(0, diz_limit));
    }
}

// ---- Hostile data ----------------------------------------------------------

TEST(Arc, DamagedDataGivesNothing)
{
    const std::string text = "Zapper 2.0, the door game of 1991\r\n";
    // A tree of one node: 0 is "a", 1 ends (a leaf is -(byte + 1)).
    const std::string one_node = std::string("\x01\x00\x9E\xFF\xFF\xFE", 6);
    // 12 bits at most, then the 9-bit code of "a".
    const std::string crunched = std::string("\x0C\x61\x00", 3);
    struct row {
        const char* name;
        arc_method method;
        std::string data;
        std::size_t size;
    } rows[] = {
        {"stored: shorter than its size", arc_method::stored, "abc", 4},
        {"packed: ends before its size", arc_method::packed, "ab\x90\x05", 8},
        {"packed: a huge claimed size", arc_method::packed, "ab\x90\xFF", 0xFFFFFFF0u},
        {"squeezed: no tree", arc_method::squeezed, "", 1},
        {"squeezed: a tree cut short", arc_method::squeezed, one_node.substr(0, 4), 1},
        {"squeezed: a tree that over-fills", arc_method::squeezed, std::string("\x01\x01", 2) + std::string(1028, '\0'), 1},
        {"squeezed: a child past the tree", arc_method::squeezed, std::string("\x01\x00\x01\x00\xFE\xFF", 6) + "\xFF", 1},
        {"squeezed: a leaf of no byte", arc_method::squeezed, std::string("\x01\x00\xFE\xFE\xFE\xFE", 6) + "\xFF", 1},
        {"squeezed: ends at its end mark", arc_method::squeezed, one_node + "\x02", 2},
        {"squeezed: a loop of nodes runs out of bits", arc_method::squeezed,
         std::string("\x01\x00\x00\x00\x00\x00", 6) + std::string(100, '\xFF'), 1},
        {"crunched: no bits byte", arc_method::crunched, "", 1},
        {"crunched: 13 bits claimed", arc_method::crunched, "\x0D\x61\x00", 1},
        {"crunched: begins with a string code", arc_method::crunched, "\x0C\x01\x03", 1},
        // "a", then code 300 where 257 is the next the table makes.
        {"crunched: a code past the table", arc_method::crunched, "\x0C\x61\x58\x02", 3},
        {"crunched: ends before its size", arc_method::crunched, crunched, 2},
        {"squashed: a code past the table", arc_method::squashed, "\x61\x58\x02", 3},
        {"crunched, old: cut short", arc_method::crunched_fast_hash, hashed_crunch(true).crunch(text).substr(0, 5),
         text.size()},
    };
    for (const auto& r : rows)
        EXPECT_EQ(arc_expand(r.method, r.data, r.size), std::nullopt) << r.name;
    // The fair data itself expands, so each row is damaged only as it says.
    EXPECT_EQ(arc_expand(arc_method::squeezed, one_node + "\x02", 1), "a");
    EXPECT_EQ(arc_expand(arc_method::crunched, crunched, 1), "a");
    EXPECT_EQ(arc_expand(arc_method::crunched_fast_hash, hashed_crunch(true).crunch(text), text.size()), text);

    // After the code of "a" only the codes in the table and the one this
    // step makes ("aa") are good: 257 of the 4,096; but for the packed
    // method that of the run mark alone, which gives no byte.
    for (bool fast : {false, true}) {
        const std::string a = hashed_crunch(fast).crunch("a");
        const unsigned a_code = static_cast<unsigned char>(a[0]) << 4 | static_cast<unsigned char>(a[1]) >> 4;
        int good = 0;
        for (unsigned code = 0; code < 4096; ++code) {
            std::string two;
            two += static_cast<char>(a_code >> 4);
            two += static_cast<char>((a_code & 0xF) << 4 | code >> 8);
            two += static_cast<char>(code & 0xFF);
            good += arc_expand(fast ? arc_method::crunched_fast_hash : arc_method::crunched_old, two, 2).has_value();
        }
        EXPECT_EQ(good, fast ? 256 : 257) << (fast ? "fast hash" : "mid-square hash");
    }
}

// Squeezed: "x", then the mark and 255 again and again, from a tree whose
// node 0 is [0x90, node 1] and node 1 [255, "x"].
std::string squeezed_runs()
{
    std::string s("\x02\x00\x6F\xFF\x01\x00\x00\xFF\x87\xFF", 10);
    std::string bits = "11";
    for (int i = 0; i < 100000; ++i)
        bits += "010";
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        unsigned byte = 0;
        for (std::size_t b = 0; b < 8 && i + b < bits.size(); ++b)
            byte |= static_cast<unsigned>(bits[i + b] == '1') << b;
        s += static_cast<char>(byte);
    }
    return s;
}

TEST(Arc, BombsStopAtTheLimit)
{
    // A run of the most a packed pair gives, again and again: 4,096 bytes
    // come out of a few and no more are made.
    std::string runs = "x";
    for (int i = 0; i < 100000; ++i)
        runs += "\x90\xFF";
    struct row {
        const char* name;
        arc_method method;
        std::string data;
    } rows[] = {
        {"packed runs", arc_method::packed, runs},
        {"crunched runs", arc_method::crunched_old_packed, hashed_crunch(false).crunch(runs)},
        {"squeezed runs", arc_method::squeezed, squeezed_runs()},
    };
    for (const auto& r : rows) {
        auto out = arc_expand(r.method, r.data, diz_limit);
        ASSERT_TRUE(out) << r.name;
        EXPECT_EQ(out->size(), diz_limit) << r.name;
    }
}

// ---- The walk of the headers and the host's reading ------------------------

TEST(Arc, TheWalkHoldsSizesAgainstTheFile)
{
    const std::string text = "Best BBS door of 1991\r\n";
    const made_member diz{"FILE_ID.DIZ", 2, text, text};
    const made_member readme{"README.TXT", 3, packed(std::string(100, 'r')), std::string(100, 'r')};
    const std::string good = arc_of({readme, diz});
    auto with = [](std::string bytes, std::size_t at, char value) {
        bytes[at] = value;
        return bytes;
    };
    const std::size_t diz_header = good.size() - 2 - text.size() - arc_header_size;
    std::vector<made_member> many(1000, readme);
    many.push_back(diz);
    struct row {
        const char* name;
        std::string bytes;
        std::optional<std::string> expected;
    } rows[] = {
        {"second of two", good, text},
        {"first, name in lower case", arc_of({{"file_id.diz", 2, text, text}, readme}), text},
        {"no end mark", good.substr(0, good.size() - 2), text},
        {"cut in its data", good.substr(0, good.size() - 5), std::nullopt},
        {"cut in its header", good.substr(0, diz_header + 10), std::nullopt},
        {"a wrong CRC-16", with(good, diz_header + 23, 'x'), std::nullopt},
        {"a size that lies: longer", with(good, diz_header + 25, static_cast<char>(text.size() + 1)), std::nullopt},
        {"a size that lies: shorter", with(good, diz_header + 25, static_cast<char>(text.size() - 1)), std::nullopt},
        {"a compressed size past the file", with(good, diz_header + 18, '\x7F'), std::nullopt},
        {"a header without its mark", with(good, diz_header, 'X'), std::nullopt},
        {"after the end mark", arc_of({readme}) + good, std::nullopt},
        {"a method not read", with(good, diz_header + 1, '\x0B'), std::nullopt},
        {"past the first 1,000 members", arc_of(many), std::nullopt},
        {"empty file", "", std::nullopt},
        {"not an archive", "PK\x03\x04", std::nullopt},
    };
    test::temp_tree tree;
    for (const auto& r : rows) {
        EXPECT_EQ(arc_diz(text_reader(r.bytes), r.bytes.size(), diz_limit), r.expected) << r.name;
        tree.write("upload.arc", r.bytes);
        int fd = open(tree.path("upload.arc").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(host::posix::arc_diz(fd, r.bytes.size(), diz_limit), r.expected) << r.name << " (host)";
        close(fd);
    }
    // 1,000 members are looked at, and no more.
    EXPECT_EQ(arc_members(text_reader(good), good.size()).size(), 2u);
    const std::string many_bytes = arc_of(many);
    EXPECT_EQ(arc_members(text_reader(many_bytes), many_bytes.size()).size(), 1000u);
}

}  // namespace
}  // namespace lumbra
