// LHA (LHarc) and ARJ uploads: every member the readers walk, expanded by
// our decoders, against what Debian's extractors give for it (lhasa's lha,
// arj) on real uploads and on archives made here by arj and jlha; LArc's
// methods on data written by hand; hostile data and hostile archives.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "formats/arj_format.h"
#include "formats/lha_decoders.h"
#include "formats/lha_format.h"
#include "formats/lzh_static.h"
#include "support/legacy_zips.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::file_bytes;
using test::temp_tree;

// Compares the LHA and ARJ readers and decoders with the extractors installed on the system, then
// feeds them damage. In the comparisons an archive is taken from a folder of uploads, packed by
// jlha or arj, or built byte by byte; a tool unpacks it into a temporary folder, lha_members or
// arj_members walks the same bytes, and expect_same matches the two by name. The later tests use
// small builders for blocks and headers, so that a row differs from good input in a chosen field,
// and expect either no bytes or no description. Comparisons are skipped where a tool is absent.
constexpr std::size_t diz_limit = 4096;
constexpr const char* lha_program = "/usr/bin/lha";  // lhasa's
constexpr const char* jlha_program = "/usr/bin/jlha";
constexpr const char* arj_program = "/usr/bin/arj";

// Asks for the right to execute, not just for the file to be there, so a program that cannot be
// run counts as absent.
bool have(const char* program) { return access(program, X_OK) == 0; }

// GTEST_SKIP returns from the function it stands in, so this belongs in the body of a test and not
// in a helper. The package must be a string literal, as it is joined to the literals around it.
#define LUMBRA_NEED(program, package) \
    if (!have(program))               \
    GTEST_SKIP() << "no " << program << " to make or check archives with (Debian package " package ")"

// The reader keeps a reference to bytes, so the string must outlive it, and changes made to the
// string later are seen by later reads.
zip_read reader_of(const std::string& bytes)
{
    return [&bytes](std::uint64_t offset, std::size_t count) {
        // substr throws when the offset is past the end, so that case gives an empty string
        // instead. A read that crosses the end gives just the bytes there are.
        return offset > bytes.size() ? std::string() : bytes.substr(static_cast<std::size_t>(offset), count);
    };
}

// A tool run in folder cwd; the test fails when it does not end well.
void run_tool(const std::vector<std::string>& words, const std::string& cwd)
{
    test::run_options options;
    // The C locale keeps the tool's output the same from one machine to another, and its home is
    // the folder it runs in.
    options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + cwd};
    options.cwd = cwd;
    auto r = test::run_program(words, options);
    // This ASSERT leaves run_tool alone; the calling test goes on with whatever files were made.
    // The message reads words[1], so a command needs at least one argument.
    ASSERT_EQ(r.status, 0) << words[0] << " " << words[1] << ": " << r.out << r.err;
}

// Names are folded on both sides of a comparison, since an archive and an extractor may differ in
// case alone.
std::string folded(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The files a folder holds, by their names in lower case.
std::map<std::string, std::string> files_in(const std::string& folder)
{
    std::map<std::string, std::string> files;
    DIR* d = opendir(folder.c_str());
    // A folder that cannot be opened looks like an empty one. expect_same then reports a different
    // count, unless the archive gave no members either.
    if (!d)
        return files;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Names that differ only in case share one key, and the later file replaces the earlier,
        // which shows up as a count that is too low.
        if (name != "." && name != "..")
            files[folded(name)] = file_bytes(folder + "/" + name);
    }
    closedir(d);
    return files;
}

// A member as our reader walks it and our decoder expands it, whole.
struct expanded {
    std::string path;
    std::string method;
    // Empty when the decoder refused the data, which differs from an empty file, whose bytes are
    // there and have length 0.
    std::optional<std::string> bytes;
    // False also when there are no bytes to take a CRC of.
    bool crc_right;
    // The first 4,096 bytes of it, expanded alone.
    std::optional<std::string> first;
};

// Each step uses the offset that the last one gave as next. The walk stops at the first place
// where no member is read, be it the archive's end or damage, so a lost member shows only as a
// shorter list.
std::vector<expanded> lha_members(const std::string& archive)
{
    std::vector<expanded> members;
    const zip_read read = reader_of(archive);
    std::uint64_t offset = 0;
    while (auto w = lha_member_at(read, offset, archive.size())) {
        const lha_member& m = w->member;
        // A view, so the compressed bytes are not copied. It points into archive, which outlives
        // the loop.
        std::string_view data = std::string_view(archive).substr(m.data_offset, m.compressed_size);
        auto bytes = lha_expand(m.method, data, m.size);
        // A second run of the decoder with a smaller output size, to show that stopping early
        // gives the same beginning as the whole. The explicit type of min lets its two arguments
        // have different integer types.
        auto first = lha_expand(m.method, data, std::min<std::size_t>(m.size, diz_limit));
        // The && keeps the CRC from being taken of an empty optional.
        members.push_back({m.path, m.method, bytes, bytes && lha_crc16(*bytes) == m.crc, first});
        offset = w->next;
    }
    return members;
}

// Differs from the LHA walk in its start: arj_first_member must first find the place where the
// members begin, and when it gives none the list is empty.
std::vector<expanded> arj_members(const std::string& archive)
{
    std::vector<expanded> members;
    const zip_read read = reader_of(archive);
    auto offset = arj_first_member(read, archive.size());
    while (offset) {
        auto w = arj_member_at(read, *offset, archive.size());
        if (!w)
            break;
        const arj_member& m = w->member;
        std::string_view data = std::string_view(archive).substr(m.data_offset, m.compressed_size);
        auto bytes = arj_expand(m.method, data, m.size);
        auto first = arj_expand(m.method, data, std::min<std::size_t>(m.size, diz_limit));
        // The method's number is written the way arj's own switch is, 1 as "-m1", so the counts
        // can be looked up by the switch. It comes from the member's header, not from the switch
        // the archive was made with.
        members.push_back({m.path, "-m" + std::to_string(m.method), bytes, bytes && zip_crc32(*bytes) == m.crc, first});
        offset = w->next;
    }
    return members;
}

// Each member the same as the extractor's file of its name, and as many
// members as the extractor gave files. Counts the members by method.
void expect_same(const std::vector<expanded>& ours, const std::map<std::string, std::string>& theirs,
                 const std::string& what, std::map<std::string, int>& checked)
{
    // With the lookup by name below, this catches both a member we missed and one that the
    // extractor did not give. It does not stop the comparison, so the members that are there are
    // still looked at.
    EXPECT_EQ(ours.size(), theirs.size()) << what;
    for (const expanded& m : ours) {
        auto it = theirs.find(folded(m.path));
        // The ASSERTs guard what is dereferenced after them; one that fails ends the comparison of
        // this archive.
        ASSERT_NE(it, theirs.end()) << what << ": " << m.path;
        ASSERT_TRUE(m.bytes) << what << ": " << m.path << " " << m.method;
        // Compared inside EXPECT_TRUE so that a failure prints the message and not hundreds of
        // thousands of bytes.
        EXPECT_TRUE(*m.bytes == it->second) << what << ": " << m.path << " " << m.method;
        EXPECT_TRUE(m.crc_right) << what << ": " << m.path;
        ASSERT_TRUE(m.first) << what << ": " << m.path;
        // For a file shorter than the limit substr gives the whole of it, so the same check serves
        // both.
        EXPECT_TRUE(*m.first == it->second.substr(0, diz_limit)) << what << ": " << m.path;
        // Counted once the bytes were there to compare. Callers look at these counts so that a run
        // that compared nothing cannot pass.
        ++checked[m.method];
    }
}

// Files of the kinds uploads hold: text, noise, long runs, nothing, one
// byte, and text and noise by turns over several of the coders' blocks.
std::vector<std::pair<std::string, std::string>> sample_files()
{
    // Over 100,000 bytes long, so the slices taken from it below, which start before 50,000, are
    // full 4,096-byte pieces.
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "Line " + std::to_string(i) + " of the file areas, board " + std::to_string(i % 37) + "\r\n";
    // A fixed seed: sample_files is called anew for the contents and for the names, and must give
    // the same files each time.
    std::mt19937 random(1993);
    auto noise = [&](std::size_t n) {
        std::string s(n, '\0');
        for (char& c : s)
            c = static_cast<char>(random() & 0xFF);
        return s;
    };
    std::string diz;
    for (int i = 1; i <= 10; ++i)
        diz += "  Utility for DOS v1.2, line " + std::to_string(i) + " of what it does\r\n";
    std::string mixed;
    // A turn adds 8,192 bytes, so 25 turns are made and the file has 204,800.
    while (mixed.size() < 200000)
        mixed += text.substr(mixed.size() % 50000, 4096) + noise(4096);
    // FILE_ID.DIZ has to stay last, because the -lh4- test takes it with back().
    return {{"text.txt", text},          {"noise.bin", noise(80000)}, {"zeros.bin", std::string(300000, '\0')},
            {"empty.txt", ""},           {"one.txt", "x"},            {"mixed.bin", mixed},
            {"FILE_ID.DIZ", diz}};
}

void write_samples(const temp_tree& tree, const std::string& folder)
{
    for (const auto& [name, bytes] : sample_files())
        tree.write(folder + "/" + name, bytes);
}

// In the order of sample_files, so the tools are given the members in that order.
std::vector<std::string> sample_names()
{
    std::vector<std::string> names;
    for (const auto& [name, bytes] : sample_files())
        names.push_back(name);
    return names;
}

// Prints the counts by method, such as "-lh1- 9", so that the log of a passing run shows what was
// really compared.
void report(const char* format, const std::map<std::string, int>& checked)
{
    std::string line = std::string(format) + " members checked:";
    for (const auto& [method, n] : checked)
        line += " " + method + " " + std::to_string(n);
    std::printf("%s\n", line.c_str());
}

TEST(LhaArchives, RealUploadsAsLhasaGivesThem)
{
    LUMBRA_NEED(lha_program, "lhasa");
    // Without the folder there is nothing to compare, so the test is skipped and not failed.
    auto folder = test::legacy_archive_folder();
    if (!folder)
        GTEST_SKIP() << "the uploads of shared/testdata/legacy-archives are not here (set LUMBRA_LEGACY_ARCHIVES)";
    std::map<std::string, int> checked;
    for (const char* name : {"DISKINFO.LZH", "FORMAT81.LZH", "SFXHEADR.LZH"}) {
        // A new tree for each upload, as files_in must see the files of this archive and no
        // others.
        temp_tree tree;
        const std::string path = *folder + "/" + name;
        run_tool({lha_program, "xq", path}, tree.root());
        expect_same(lha_members(file_bytes(path)), files_in(tree.root()), name, checked);
    }
    // An exact map: the three uploads hold nine members, and one lost, or one of another method,
    // fails here even if the comparisons passed.
    EXPECT_EQ(checked, (std::map<std::string, int>{{"-lh1-", 9}}));
    report("LHA uploads:", checked);
}

TEST(LhaArchives, EveryLevelAndMethodAsLhasaGivesThem)
{
    LUMBRA_NEED(lha_program, "lhasa");
    LUMBRA_NEED(jlha_program, "jlha-utils");
    std::map<std::string, int> checked;
    for (const char* level : {"0", "1", "2"}) {
        for (const char* method : {"z", "o5", "o6", "o7"}) {
            temp_tree tree;
            write_samples(tree, "in");
            // Level and method go into the command word itself, as in "c0z" or "c2o5".
            std::vector<std::string> words = {jlha_program, std::string("c") + level + method, tree.path("up.lzh")};
            for (const auto& name : sample_names())
                words.push_back(name);
            // Run inside the folder of the samples, so the members are named without a path and
            // match the names that files_in gives.
            run_tool(words, tree.path("in"));
            // A folder of its own, so that the originals and the archive are not taken for
            // extracted files.
            tree.make_dir("out");
            run_tool({lha_program, "xq", tree.path("up.lzh")}, tree.path("out"));
            expect_same(lha_members(tree.read("up.lzh")), files_in(tree.path("out")),
                        std::string("level ") + level + ", " + method, checked);
        }
    }
    // Stored where they would not shrink: -lh0- among the others.
    for (const char* method : {"-lh0-", "-lh5-", "-lh6-", "-lh7-"})
        EXPECT_GT(checked[method], 0) << method;
    report("LHA made by jlha:", checked);
}

// -lh4- differs from -lh5- in its window alone (4 KiB, not 8): data that
// jlha packed as -lh5- from files no longer than 4 KiB is -lh4- data too.
TEST(LhaArchives, TheFourKilobyteMethodAsLhasaGivesIt)
{
    LUMBRA_NEED(lha_program, "lhasa");
    LUMBRA_NEED(jlha_program, "jlha-utils");
    temp_tree tree;
    std::string text;
    // The loop may run past 4,000 bytes; the cut when the file is written keeps it under the 4,096
    // of the smaller window.
    while (text.size() < 4000)
        text += "A line of text of a board's notes, number " + std::to_string(text.size()) + "\r\n";
    tree.write("in/NOTES.TXT", text.substr(0, 4000));
    // The first 400 bytes of the last sample, which is FILE_ID.DIZ.
    tree.write("in/FILE_ID.DIZ", sample_files().back().second.substr(0, 400));
    // Level 0 matters: its header is guarded by a one-byte sum, which can be put right by hand
    // below.
    run_tool({jlha_program, "c0o5", tree.path("up.lzh"), "NOTES.TXT", "FILE_ID.DIZ"}, tree.path("in"));
    std::string archive = tree.read("up.lzh");
    // Each level-0 header: its method renamed, its checksum made again.
    int renamed = 0;
    const zip_read read = reader_of(archive);
    // The places are gathered before anything is changed, since read looks at the archive itself
    // and not at a copy.
    std::vector<std::uint64_t> headers;
    std::uint64_t offset = 0;
    while (auto w = lha_member_at(read, offset, archive.size())) {
        if (w->member.method == "-lh5-")
            headers.push_back(offset);
        offset = w->next;
    }
    for (std::uint64_t at : headers) {
        // Byte 0 is the header's length and byte 1 its sum; the method takes bytes 2 to 6, so its
        // digit is at 5.
        archive[at + 5] = '4';
        // Turning '5' into '4' lowers the sum of the bytes by exactly 1. The cast keeps the result
        // to one byte, so a sum of 0 wraps to 0xFF.
        archive[at + 1] = static_cast<char>(archive[at + 1] - 1);
        ++renamed;
    }
    // A file that jlha stored instead of packing would not have been renamed, and the test would
    // then say less than it claims.
    ASSERT_EQ(renamed, 2);
    tree.write("up4.lzh", archive);
    tree.make_dir("out");
    run_tool({lha_program, "xq", tree.path("up4.lzh")}, tree.path("out"));
    std::map<std::string, int> checked;
    expect_same(lha_members(archive), files_in(tree.path("out")), "-lh4-", checked);
    EXPECT_EQ(checked, (std::map<std::string, int>{{"-lh4-", 2}}));
}

// An MSB-first bit writer for data written by hand.
class bit_writer {
public:
    // Takes the low count bits of value, the highest of them first: 5 in 3 bits gives 1, 0, 1. A
    // count of 0 writes nothing, which block_with_lengths relies on for a length of 7.
    void put(unsigned value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<unsigned char>(byte_ << 1 | ((value >> i) & 1));
            // A full byte is moved out at once, so between calls held_ is from 0 to 7.
            if (++held_ == 8) {
                bytes_ += static_cast<char>(byte_);
                byte_ = 0;
                held_ = 0;
            }
        }
    }
    std::string bytes() const
    {
        // An unfinished byte is filled with zero bits on the right: 1, 0, 1 alone becomes 0xA0.
        // The writer itself is not changed, so more can be put after it.
        return held_ ? bytes_ + static_cast<char>(byte_ << (8 - held_)) : bytes_;
    }

private:
    std::string bytes_;
    unsigned char byte_ = 0;
    int held_ = 0;
};

// Low byte first, as in the headers of both formats: 0x1A25 is written 25 1A. Bits above the
// sixteenth are dropped.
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

// A level-0 LHA member header and its data, dated 5 January 1993.
std::string lzh0_member(const std::string& method, const std::string& name, const std::string& data,
                        std::uint32_t size, std::uint16_t crc)
{
    // body is what the sum covers: the header without its first two bytes, which are the length
    // and the sum.
    std::string body = method;
    put32(body, static_cast<std::uint32_t>(data.size()));
    put32(body, size);
    // Time and date in the DOS form. 0x70E0 is 14:07:00; 0x1A25 is 13 years after 1980, month 1,
    // day 5.
    put16(body, 0x70E0);
    put16(body, 0x1A25);
    body += '\x20';
    // The header's level, at byte 20 of the member, a place that a later test overwrites.
    body += '\0';
    // One byte for the name's length. The header's own length is one byte too and has 22 bytes
    // besides the name, so a name can have at most 233.
    body += static_cast<char>(name.size());
    body += name;
    put16(body, crc);
    unsigned sum = 0;
    // Added up as unsigned bytes, since a negative char would give another sum.
    for (char c : body)
        sum += static_cast<unsigned char>(c);
    // The length does not count the first two bytes: with the name FILE_ID.DIZ it is 22 + 11 = 33.
    return std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum & 0xFF) + body + data;
}

TEST(LhaArchives, LArcMethodsAsLhasaGivesThem)
{
    // -lzs-: literals "ab"; a match of 6 at ring place 2031 (where the
    // ring's writing began: the "a"); a match of 3 at place 1000, still
    // blank; a literal "c".
    bit_writer lzs;
    // A 1 bit announces a literal, whose 8 bits follow.
    lzs.put(1, 1), lzs.put('a', 8), lzs.put(1, 1), lzs.put('b', 8);
    // A 0 bit announces a match: 11 bits of ring place, then the length less 2 in 4 bits. Two
    // bytes are written so far, so the copy of 6 reads bytes it has just made, and "ab" grows to
    // "abababab".
    lzs.put(0, 1), lzs.put(2031, 11), lzs.put(6 - 2, 4);
    lzs.put(0, 1), lzs.put(1000, 11), lzs.put(3 - 2, 4);
    lzs.put(1, 1), lzs.put('c', 8);
    // -lz5-: flags 0x8E; 13 of the byte "A" from the ring's first runs
    // (place 845); "xyz"; 9 bytes overlapping from place 4091 (the "x");
    // "0123456789" from the bytes counting up (place 3376); 4 blanks
    // (place 3973); a literal "!".
    const std::string lz5 = "\x8E\x4D\x3Axyz\xFB\xF6\x30\xD7\x85\xF1!";
    struct row {
        const char* method;
        // For -lz5-, the flags 0x8E are read from the low bit up: a match, three literals, three
        // matches, a literal. In a match the second byte's high half is the top of the place and
        // its low half the length less 3, so 4D 3A is place 0x34D = 845 and length 10 + 3 = 13.
        std::string data;
        std::string expected;
    } rows[] = {
        {"-lzs-", lzs.bytes(), "abababab   c"},
        {"-lz5-", lz5, std::string(13, 'A') + "xyz" + "xyzxyzxyz" + "0123456789" + "    " + "!"},
    };
    for (const row& r : rows) {
        // The size tells the decoder where to stop, so the zero bits that fill the last byte of
        // the -lzs- data are not read as another match.
        auto ours = lha_expand(r.method, r.data, r.expected.size());
        ASSERT_TRUE(ours) << r.method;
        EXPECT_EQ(*ours, r.expected) << r.method;
        // lz4 is stored: the expected bytes as they are.
        EXPECT_EQ(lha_expand("-lz4-", r.expected, r.expected.size()), r.expected);
        // The decoders were already checked against the bytes written out above; only the
        // comparison with lhasa needs the program.
        if (!have(lha_program))
            continue;
        temp_tree tree;
        // The second member checks that the walk goes on past the first and that -lz4- is read
        // from a real header. The zero byte at the end stands where a header's length would be and
        // ends the archive.
        tree.write("up.lzh", lzh0_member(r.method, "MEMBER.TXT", r.data, static_cast<std::uint32_t>(r.expected.size()),
                                         lha_crc16(r.expected)) +
                                 lzh0_member("-lz4-", "STORED.TXT", r.expected,
                                             static_cast<std::uint32_t>(r.expected.size()), lha_crc16(r.expected)) +
                                 std::string(1, '\0'));
        tree.make_dir("out");
        run_tool({lha_program, "xq", tree.path("up.lzh")}, tree.path("out"));
        std::map<std::string, int> checked;
        expect_same(lha_members(tree.read("up.lzh")), files_in(tree.path("out")), r.method, checked);
        EXPECT_EQ(checked[r.method], 1);
    }
}

TEST(ArjArchives, EveryMethodAsArjGivesIt)
{
    LUMBRA_NEED(arj_program, "arj");
    std::map<std::string, int> checked;
    for (const char* method : {"-m0", "-m1", "-m2", "-m3", "-m4"}) {
        // Five methods in two modes make ten archives, in a new tree each time.
        for (bool text_mode : {false, true}) {
            temp_tree tree;
            write_samples(tree, "in");
            // With -y arj does not stop to ask, as nobody is there to answer.
            std::vector<std::string> words = {arj_program, "a", method, "-y"};
            if (text_mode)
                words.push_back("-t1");
            words.push_back(tree.path("up.arj"));
            for (const auto& name : sample_names())
                words.push_back(name);
            run_tool(words, tree.path("in"));
            tree.make_dir("out");
            run_tool({arj_program, "e", "-y", tree.path("up.arj")}, tree.path("out"));
            expect_same(arj_members(tree.read("up.arj")), files_in(tree.path("out")),
                        std::string(method) + (text_mode ? " -t1" : ""), checked);
        }
    }
    // A method missing from the map is added here with a count of 0 and fails, so a switch that
    // arj answered with another method is noticed.
    for (const char* method : {"-m0", "-m1", "-m2", "-m3", "-m4"})
        EXPECT_GT(checked[method], 0) << method;
    report("ARJ made by arj:", checked);
}

// ---- Hostile data --------------------------------------------------------

// The static-Huffman method's block of one symbol: the code lengths' code
// and the distances' code each of one symbol, and the literals' code of
// one symbol (literal), each taking no bits.
struct one_symbol_block {
    // How many symbols the block says it holds. A code's count of 0 means that the one symbol
    // after it is the whole code, which is why a symbol then takes no bits.
    unsigned symbols = 1;
    unsigned lengths_count = 0, lengths_symbol = 0;
    // A value below 256 is a byte; 256 is the shortest match, of 3 bytes.
    unsigned literals_count = 0, literal = 'A';
    unsigned distances_count = 0, distance = 0;
};

std::string block_bytes(const one_symbol_block& b)
{
    bit_writer w;
    // The order and widths of the fields are what the decoder reads: 16, then 5 and 5, 9 and 9, 5
    // and 5. That is 54 bits, so a block has 7 bytes.
    w.put(b.symbols, 16);
    w.put(b.lengths_count, 5), w.put(b.lengths_symbol, 5);
    w.put(b.literals_count, 9), w.put(b.literal, 9);
    w.put(b.distances_count, 5), w.put(b.distance, 5);
    return w.bytes();
}

// A code-lengths code of three symbols, all of the lengths given.
std::string block_with_lengths(std::initializer_list<unsigned> lengths)
{
    bit_writer w;
    w.put(1, 16);
    w.put(static_cast<unsigned>(lengths.size()), 5);
    for (unsigned len : lengths) {
        // Lengths up to 6 fit in 3 bits. From 7 on, three 1 bits are followed by one more for each
        // step above 7 and closed by a 0: 17 is 7, ten ones and a zero.
        if (len < 7) {
            w.put(len, 3);
        } else {
            w.put(7, 3);
            w.put((1u << (len - 7)) - 1, static_cast<int>(len - 7));
            w.put(0, 1);
        }
    }
    // After the third length the format has 2 bits for a number of lengths to skip, here none.
    // Without them the codes that follow would be read 2 bits off.
    w.put(0, 2);
    // The literals' code is the single symbol 'A' and the distances' code the single symbol 0, so
    // if the lengths are accepted the block gives "A".
    w.put(0, 9), w.put('A', 9), w.put(0, 5), w.put(0, 5);
    return w.bytes();
}

TEST(DosArchives, HostileDataGivesNothing)
{
    // Good data first, so that each row below is damage and nothing else.
    ASSERT_EQ(lzh_static_decode(block_bytes({}), arj_huffman, 1), "A");
    // The lengths 1, 2, 2 fill a tree exactly: 1/2 + 1/4 + 1/4 = 1. The rows with 1, 1, 1 (3/2)
    // and 1, 2, 3 (7/8) miss that on either side.
    ASSERT_EQ(lzh_static_decode(block_with_lengths({1, 2, 2}), arj_huffman, 1), "A");
    // The bits are 0 for a literal, then 01000001, which is 'A'; the rest is filling.
    ASSERT_EQ(arj_fast_decode("\x20\x80", 1), "A");
    ASSERT_EQ(larc_lz5_decode("\x01" "A", 1), "A");

    // Each starts as the good block above, with the fields set below as its only difference.
    one_symbol_block past_count, past_literals, match_first, far_match, no_symbols;
    past_count.lengths_count = 20;
    past_literals.literal = 511;
    // With nothing written yet, a match has no byte to copy.
    match_first.literal = 256;
    far_match.literal = 256;
    far_match.distance = 16;
    no_symbols.symbols = 0;
    // One good block of one symbol. Asked for 2 bytes, the decoder needs another block and finds
    // the data at its end.
    const std::string one = block_bytes({});
    // The decoders run while the table is being built, so a crash or a hang comes before the loop
    // and without a row's name.
    struct row {
        const char* name;
        std::optional<std::string> out;
    } rows[] = {
        {"static: the data ends before the size", lzh_static_decode(one, arj_huffman, 2)},
        {"static: cut short", lzh_static_decode(one.substr(0, 3), arj_huffman, 1)},
        {"static: nothing", lzh_static_decode("", lha_lh5, 1)},
        {"static: a block of no symbols", lzh_static_decode(block_bytes(no_symbols), arj_huffman, 1)},
        {"static: a count past its table", lzh_static_decode(block_bytes(past_count), arj_huffman, 1)},
        {"static: a code past its table", lzh_static_decode(block_bytes(past_literals), lha_lh7, 1)},
        {"static: a tree that over-fills", lzh_static_decode(block_with_lengths({1, 1, 1}), arj_huffman, 1)},
        {"static: a tree with room left", lzh_static_decode(block_with_lengths({1, 2, 3}), arj_huffman, 1)},
        {"static: a code longer than 16 bits", lzh_static_decode(block_with_lengths({1, 17, 17}), lha_lh6, 1)},
        {"static: a match before the first byte", lzh_static_decode(block_bytes(match_first), arj_huffman, 3)},
        {"static: a match past the window", lzh_static_decode(block_bytes(far_match), arj_huffman, 3)},
        {"arj fast: nothing", arj_fast_decode("", 1)},
        {"arj fast: cut short", arj_fast_decode("\x20", 1)},
        {"arj fast: a match before the first byte", arj_fast_decode("\xFF\xFF\xFF\xFF", 3)},
        {"lh1: nothing", lha_lh1_decode("", 1)},
        {"lh1: cut short", lha_lh1_decode("\xFF", 10)},
        {"lzs: cut short", larc_lzs_decode("\xB0", 2)},
        {"lz5: no flags", larc_lz5_decode("", 1)},
        {"lz5: a match cut short", larc_lz5_decode("\x00\x12", 3)},
        {"lha: a method not read", lha_expand("-lh2-", one, 1)},
        {"lha: stored, shorter than its size", lha_expand("-lh0-", "abc", 4)},
        {"arj: a method not read", arj_expand(5, one, 1)},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.out, std::nullopt) << r.name;
}

// ---- Hostile archives -----------------------------------------------------

// An ARJ archive written field by field: a main header, the members (each
// with the given flags, file type and method), the end.
struct arj_part {
    std::string name;
    std::string data;      // as stored
    std::string expanded;  // what it stands for
    // The zeros stand for a stored member, no flags and an ordinary file.
    unsigned method = 0, flags = 0, file_type = 0;
    // Replaces the size in the header only; the CRC stays that of expanded, so a false size can be
    // told from the true data.
    std::optional<std::uint32_t> claimed_size = std::nullopt;
};

std::string arj_header(const std::string& basic)
{
    std::string h = "\x60\xEA";
    // The size and the CRC below cover basic alone, not the two bytes of the mark or the size
    // itself.
    put16(h, static_cast<unsigned>(basic.size()));
    h += basic;
    put32(h, zip_crc32(basic));
    // A size of 0 for the extended header: there is none, and the member's data starts right
    // after.
    put16(h, 0);
    return h;
}

std::string arj_basic(unsigned flags, unsigned method, unsigned file_type, std::uint32_t compressed,
                      std::uint32_t size, std::uint32_t crc, const std::string& name)
{
    std::string b;
    // 0x1E is 30, the length of the fixed fields with this byte included; the name starts after
    // them.
    b += '\x1E';  // first header size
    b += '\x0B', b += '\x01', b += '\x00';
    b += static_cast<char>(flags), b += static_cast<char>(method), b += static_cast<char>(file_type), b += '\0';
    // The date in the high half and the time in the low one, the same moment as in lzh0_member.
    put32(b, 0x1A2570E0);
    put32(b, compressed);
    put32(b, size);
    put32(b, crc);
    put16(b, 0), put16(b, 0x20), put16(b, 0);
    // Both strings end in a zero byte: the name, then a comment that is empty.
    return b + name + '\0' + '\0';
}

std::string arj_of(const std::vector<arj_part>& parts, unsigned main_flags = 0)
{
    // The main header is built like a member's, with file type 2 and no data after it. Its flags
    // are the archive's own, such as the one for volumes.
    std::string out = arj_header(arj_basic(main_flags, 0, 2, 0, 0, 0, "UP.ARJ"));
    for (const arj_part& p : parts)
        out += arj_header(arj_basic(p.flags, p.method, p.file_type, static_cast<std::uint32_t>(p.data.size()),
                                    p.claimed_size.value_or(static_cast<std::uint32_t>(p.expanded.size())),
                                    zip_crc32(p.expanded), p.name)) +
               p.data;
    // The mark with a header size of 0 ends the archive. These 4 bytes are subtracted in a later
    // test to find where the first member begins.
    return out + "\x60\xEA" + std::string(2, '\0');
}

// Level 2 LHA member with a common extension (the header's CRC), a name
// and optionally a folder.
std::string lzh2_member(const std::string& name, const std::string& data, const std::string& folder = "")
{
    std::string fixed = "-lh0-";
    put32(fixed, static_cast<std::uint32_t>(data.size()));
    put32(fixed, static_cast<std::uint32_t>(data.size()));
    // Level 2 counts seconds from 1970: this is 5 January 1993, 14:07:00 UTC, the same date and
    // time as in the level 0 header.
    put32(fixed, 726242820);
    fixed += '\x20', fixed += '\x02';
    put16(fixed, lha_crc16(data));
    fixed += 'U';
    std::string ext;
    // An extension's size counts its own 2 bytes, the type byte and the contents: 2 + 1 + 2 = 5.
    // The CRC is left zero for now.
    put16(ext, 5), ext += '\0', put16(ext, 0);
    // Two bytes of header size, then fixed, then the extension's size and type: 2 + 22 + 3 = 27.
    const std::size_t crc_at = 2 + fixed.size() + 3;
    put16(ext, static_cast<unsigned>(3 + name.size())), ext += '\x01', ext += name;
    if (!folder.empty())
        put16(ext, static_cast<unsigned>(3 + folder.size())), ext += '\x02', ext += folder;
    // A size of 0 says that no extension follows.
    put16(ext, 0);
    std::string header;
    // The level 2 size counts the whole header, its own two bytes included.
    put16(header, static_cast<unsigned>(2 + fixed.size() + ext.size()));
    header += fixed + ext;
    // Taken over the finished header while the CRC's own place still holds zeros, so it has to
    // come after all other fields and before the two bytes are filled in.
    std::uint16_t crc = lha_crc16(header);
    header[crc_at] = static_cast<char>(crc & 0xFF);
    header[crc_at + 1] = static_cast<char>(crc >> 8);
    return header + data;
}

// A level-3 LHA member: sizes in 4 bytes, a common extension (the
// header's CRC) and a name.
std::string lzh3_member(const std::string& name, const std::string& data)
{
    // The number 4 in two bytes, the width of the size fields that follow; it stands where level 2
    // has the header's size.
    std::string fixed = "\x04";
    fixed += '\0';
    fixed += "-lh0-";
    put32(fixed, static_cast<std::uint32_t>(data.size()));
    put32(fixed, static_cast<std::uint32_t>(data.size()));
    put32(fixed, 726242820);
    fixed += '\x20', fixed += '\x03';
    put16(fixed, lha_crc16(data));
    fixed += 'U';
    std::string ext;
    // As at level 2 but with a 4-byte size: 4 + 1 + 2 = 7.
    put32(ext, 7), ext += '\0', put16(ext, 0);
    // After the 24 bytes of fixed come the header's size (4), the extension's size (4) and its
    // type (1), so the CRC is at 33.
    const std::size_t crc_at = fixed.size() + 4 + 4 + 1;
    put32(ext, static_cast<std::uint32_t>(5 + name.size())), ext += '\x01', ext += name;
    put32(ext, 0);
    std::string header = fixed;
    // Counts the whole header: fixed, these 4 bytes and the extensions.
    put32(header, static_cast<std::uint32_t>(fixed.size() + 4 + ext.size()));
    header += ext;
    std::uint16_t crc = lha_crc16(header);
    header[crc_at] = static_cast<char>(crc & 0xFF);
    header[crc_at + 1] = static_cast<char>(crc >> 8);
    return header + data;
}

TEST(LhaArchives, LevelThreeAsLhasaGivesIt)
{
    const std::string diz = "From the archive\r\n";
    const std::string archive = lzh3_member("README.TXT", std::string(5000, 'r')) + lzh3_member("FILE_ID.DIZ", diz) +
                                std::string(1, '\0');
    // Checked before the test can be skipped, so it also runs where lhasa is not installed. The
    // 5,000-byte member in front has to be walked past first.
    EXPECT_EQ(lha_diz(reader_of(archive), archive.size(), diz_limit), diz);
    LUMBRA_NEED(lha_program, "lhasa");
    temp_tree tree;
    tree.write("up.lzh", archive);
    tree.make_dir("out");
    run_tool({lha_program, "xq", tree.path("up.lzh")}, tree.path("out"));
    std::map<std::string, int> checked;
    expect_same(lha_members(archive), files_in(tree.path("out")), "level 3", checked);
    EXPECT_EQ(checked, (std::map<std::string, int>{{"-lh0-", 2}}));
}

TEST(DosArchives, HostileArchivesGiveNoDescription)
{
    // 18 bytes, the number written out as the size in the level 0 rows below.
    const std::string diz = "From the archive\r\n";
    const std::string big(10000, 'b');
    const arj_part stored_diz{"FILE_ID.DIZ", diz, diz};
    const arj_part other{"README.TXT", "read me", "read me"};
    // p is a copy, so stored_diz itself stays good for the other rows.
    auto with = [](arj_part p, auto change) {
        change(p);
        return p;
    };
    // With 1,000 members in front the description is the 1,001st and is not reached; just_enough,
    // with 999, puts it at the last place still read.
    std::vector<arj_part> many(1000, other);
    many.push_back(stored_diz);
    std::vector<arj_part> just_enough(999, other);
    just_enough.push_back(stored_diz);
    std::string wrong_crc = arj_of({other, stored_diz});
    // Without its 4 closing bytes an empty archive is just the main header, so this is byte 10 of
    // the first member. The description behind it is undamaged, but is not reached past the bad
    // header.
    wrong_crc[arj_of({}).size() - 4 + 10] ^= 1;  // a byte of the first member's header
    std::string wrong_main_crc = arj_of({stored_diz});
    wrong_main_crc[6] ^= 1;
    // Without the closing zero byte, so that rows can cut it or put other members before it.
    const std::string lzh_diz = lzh0_member("-lh0-", "FILE_ID.DIZ", diz, 18, lha_crc16(diz));
    std::string wrong_sum = lzh_diz + '\0';
    wrong_sum[1] ^= 1;
    std::string wrong_level2_crc = lzh2_member("FILE_ID.DIZ", diz) + '\0';
    wrong_level2_crc[15] ^= 1;  // a byte of its time
    std::string level3 = lzh_diz + '\0';
    level3[22 - 2] = 3;
    // The level went from 0 to 3, so the sum grows by 3 and still fits; the row is about the level
    // and not about a wrong sum.
    level3[1] = static_cast<char>(level3[1] + 3);
    std::string level4 = lzh3_member("FILE_ID.DIZ", diz) + '\0';
    // Byte 20 is the level here too. The header's CRC is not made again.
    level4[20] = 4;
    std::string lzh_many;
    for (int i = 0; i < 1000; ++i)
        lzh_many += lzh0_member("-lh0-", "M.TXT", "x", 1, lha_crc16("x"));
    // The header is whole and five bytes of the data are gone.
    std::string lzh_cut = lzh_diz.substr(0, lzh_diz.size() - 5);
    std::string lzh_claims = lzh0_member("-lh0-", "FILE_ID.DIZ", diz, 0xFFFFFFF0u, lha_crc16(diz)) + '\0';
    // The size says 10 bytes but the CRC is that of all 18, so the shortened text does not match
    // it.
    std::string lzh_lies_short = lzh0_member("-lh0-", "FILE_ID.DIZ", diz, 10, lha_crc16(diz)) + '\0';

    struct row {
        const char* name;
        bool arj;
        std::string archive;
        // Empty where the archive must give no description. The rows with one show that the
        // builders make archives the readers accept.
        std::optional<std::string> expected;
    } rows[] = {
        {"arj: a stored DIZ", true, arj_of({other, stored_diz}), diz},
        {"arj: the 1,000th member", true, arj_of(just_enough), diz},
        {"arj: the 1,001st member", true, arj_of(many), std::nullopt},
        {"arj: a self-extracting stub first", true, std::string(3000, 'M') + arj_of({stored_diz}), diz},
        {"arj: more than 4,096 bytes, the first of them", true,
         arj_of({{"FILE_ID.DIZ", big, big}}), big.substr(0, diz_limit)},
        {"arj: a wrong member header CRC", true, wrong_crc, std::nullopt},
        {"arj: a wrong main header CRC", true, wrong_main_crc, std::nullopt},
        {"arj: garbled", true, arj_of({with(stored_diz, [](arj_part& p) { p.flags = arj_garbled; })}), std::nullopt},
        {"arj: one of several volumes", true, arj_of({stored_diz}, arj_volume), std::nullopt},
        {"arj: a member going on in the next volume", true,
         arj_of({with(stored_diz, [](arj_part& p) { p.flags = arj_volume; })}), std::nullopt},
        {"arj: a member begun in the last volume", true,
         arj_of({with(stored_diz, [](arj_part& p) { p.flags = arj_continued; })}), std::nullopt},
        {"arj: a folder of that name", true,
         arj_of({with(stored_diz, [](arj_part& p) { p.file_type = 3; })}), std::nullopt},
        {"arj: below the top level", true,
         arj_of({with(stored_diz, [](arj_part& p) { p.name = "DOCS/FILE_ID.DIZ"; })}), std::nullopt},
        {"arj: a size that claims more than there is", true,
         arj_of({with(stored_diz, [](arj_part& p) { p.claimed_size = 100; })}), std::nullopt},
        {"arj: a size that claims less (the CRC is wrong)", true,
         arj_of({with(stored_diz, [](arj_part& p) { p.claimed_size = 10; })}), std::nullopt},
        {"arj: a size that claims 4 GiB", true,
         arj_of({with(stored_diz, [](arj_part& p) { p.claimed_size = 0xFFFFFFF0u; })}), std::nullopt},
        {"arj: a method not read", true, arj_of({with(stored_diz, [](arj_part& p) { p.method = 7; })}), std::nullopt},
        {"arj: cut short", true, arj_of({stored_diz}).substr(0, 60), std::nullopt},
        {"arj: no main header", true, "not an archive", std::nullopt},
        {"lzh: level 0", false, lzh_diz + '\0', diz},
        {"lzh: level 2", false, lzh2_member("FILE_ID.DIZ", diz) + '\0', diz},
        {"lzh: level 2 in a folder", false, lzh2_member("FILE_ID.DIZ", diz, "DOCS") + '\0', std::nullopt},
        {"lzh: level 0 in a folder", false,
         lzh0_member("-lh0-", "DOCS\\FILE_ID.DIZ", diz, 18, lha_crc16(diz)) + '\0', std::nullopt},
        {"lzh: a wrong checksum", false, wrong_sum, std::nullopt},
        {"lzh: a wrong header CRC", false, wrong_level2_crc, std::nullopt},
        {"lzh: level 3 without its size of sizes", false, level3, std::nullopt},
        {"lzh: level 4", false, level4, std::nullopt},
        {"lzh: the 1,001st member", false, lzh_many + lzh_diz + '\0', std::nullopt},
        {"lzh: cut short", false, lzh_cut, std::nullopt},
        {"lzh: a size that claims 4 GiB", false, lzh_claims, std::nullopt},
        {"lzh: a size that claims less (the CRC is wrong)", false, lzh_lies_short, std::nullopt},
        {"lzh: a header cut short", false,
         lzh0_member("-lh0-", "FILE_ID.DIZ", diz, 18, lha_crc16(diz)).substr(0, 30), std::nullopt},
    };
    for (const row& r : rows) {
        // The flag picks the reader by hand, so the choice by the file's name plays no part. Both
        // readers are given the same limit of 4,096 bytes.
        auto got = r.arj ? arj_diz(reader_of(r.archive), r.archive.size(), diz_limit)
                         : lha_diz(reader_of(r.archive), r.archive.size(), diz_limit);
        EXPECT_EQ(got, r.expected) << r.name;
    }
}

}  // namespace
}  // namespace lumbra
