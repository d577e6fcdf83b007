// What an archive's own bytes say reading its FILE_ID.DIZ costs, before any
// of it is decoded: the 7z header's blocks and members, the memory a coder's
// properties claim, a RAR's solid flag. On archives made at test time by
// tests/support/bombs.py and by Debian's 7-Zip, and on properties written
// out as the formats' documents give them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "formats/coder_memory.h"
#include "formats/rar_format.h"
#include "formats/seven_zip.h"
#include "formats/zip_claims.h"
#include "formats/zip_format.h"
#include "support/legacy_zips.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

constexpr std::uint64_t mib = 1 << 20;

// Values are taken as int so that bytes above 127 can be written plainly, and they are appended
// one at a time so that zeros stay in the string instead of ending it.
std::string bytes_of(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// The header of a 7z file, as its start header places it.
std::optional<std::string> header_of(const std::string& archive)
{
    // On a file shorter than the start header substr just gives fewer bytes, and
    // seven_zip_read_start refuses those.
    std::optional<seven_zip_start> start = seven_zip_read_start(archive.substr(0, seven_zip_start_size));
    // The offset counts from the end of the start header, not from the start of the file. Without
    // the length check the substr below would throw on an offset past the end, or quietly return a
    // header cut short.
    if (!start || archive.size() < seven_zip_start_size + start->header_offset + start->header_size)
        return std::nullopt;
    return archive.substr(seven_zip_start_size + start->header_offset, start->header_size);
}

TEST(ArchiveClaims, WhatCodersClaim)
{
    // Each row holds two separate cases: props goes to lzma_memory and prop to lzma2_memory. In
    // props the dictionary size follows the first byte, low byte first, so 0, 0, 1, 0 is 0x10000,
    // or 65536. An LZMA2 byte gives 2, or 3 when odd, shifted left by half of it plus 11: 19 gives
    // 3 << 20. 40 is the largest value, so 41 claims nothing readable; likewise 0xE1 is the first
    // value too large for an LZMA first byte.
    struct row {
        const char* name;
        std::optional<std::uint64_t> lzma, lzma2;
        std::string props;
        int prop;
    } rows[] = {
        {"LZMA, 64 KiB", 65536, std::nullopt, bytes_of({0x5D, 0, 0, 1, 0}), 41},
        {"LZMA, 4 GiB less one, lc 8 lp 4", 0xFFFFFFFF, 0xFFFFFFFF,
         bytes_of({8 + 9 * 4, 0xFF, 0xFF, 0xFF, 0xFF}), 40},
        {"LZMA2 of 4 KiB", std::nullopt, 4096, bytes_of({0xE1, 0, 0, 0, 0}), 0},
        {"LZMA2 of 3 MiB", std::nullopt, 3 * mib, "", 19},
        {"LZMA2 of 64 MiB", std::nullopt, 64 * mib, "", 28},
    };
    for (const row& r : rows) {
        EXPECT_EQ(lzma_memory(r.props), r.lzma) << r.name;
        EXPECT_EQ(lzma2_memory(static_cast<unsigned char>(r.prop)), r.lzma2) << r.name;
    }
    // One byte short of the five that LZMA properties take.
    EXPECT_EQ(lzma_memory(bytes_of({0x5D, 0, 0, 1})), std::nullopt);
}

TEST(ArchiveClaims, WhatAZipMethodClaims)
{
    // The 12 bytes of an XZ stream header; the rows add the block header. In its filter list 0x21
    // is LZMA2, 1 the length of its properties and 22 the dictionary byte: 2 << (11 + 11) is 8
    // MiB.
    const std::string xz_start = bytes_of({0xFD, '7', 'z', 'X', 'Z', 0, 0, 1, 0x69, 0x22, 0xDE, 0x36});
    struct row {
        const char* name;
        std::uint16_t method;
        std::string data;
        // Zero is a method that claims nothing, as deflate; nullopt is a claim that the data is
        // too short or too malformed to give.
        std::optional<std::uint64_t> memory;
    } rows[] = {
        {"deflate claims nothing", 8, "anything", 0},
        {"LZMA, 8 MiB", zip_lzma, bytes_of({9, 20, 5, 0, 0x5D, 0, 0, 0x80, 0}) + "...", 8 * mib},
        {"LZMA, 4 GiB", zip_lzma, bytes_of({9, 20, 5, 0, 0x5D, 0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFF},
        {"LZMA cut short", zip_lzma, bytes_of({9, 20, 5, 0, 0x5D}), std::nullopt},
        {"XZ, one LZMA2 of 8 MiB", zip_xz, xz_start + bytes_of({2, 0, 0x21, 1, 22, 0, 0, 0}), 8 * mib},
        {"XZ, a filter and LZMA2 of 4 GiB", zip_xz, xz_start + bytes_of({3, 1, 3, 1, 0, 0x21, 1, 40, 0, 0, 0, 0}),
         0xFFFFFFFF},
        {"XZ without its magic", zip_xz, bytes_of({0xFD, '7', 'z', 'X', 'Y', 0, 0, 1, 0, 0, 0, 0, 2, 0, 0x21, 1, 22}),
         std::nullopt},
        {"Zstandard, a 2 MiB window", zip_zstandard, bytes_of({0x28, 0xB5, 0x2F, 0xFD, 0, 0x58}), 2 * mib},
        {"Zstandard, a 3.5 GiB window", zip_zstandard, bytes_of({0x28, 0xB5, 0x2F, 0xFD, 0, (21 << 3) | 6}),
         (std::uint64_t{1} << 31) + (std::uint64_t{1} << 28) * 6},
        {"Zstandard, one segment of 300 bytes", zip_zstandard, bytes_of({0x28, 0xB5, 0x2F, 0xFD, 0x60, 44, 0}), 300},
        {"PPMd, 16 MiB", zip_ppmd, bytes_of({0xF6, 0x00}), 16 * mib},
        {"PPMd, 256 MiB", zip_ppmd, bytes_of({0xF6, 0x0F}), 256 * mib},
    };
    // Zstandard's window byte has the exponent in its upper five bits and eighths in its lower
    // three: 0x58 is exponent 11, so 1 << (10 + 11), or 2 MiB. A single segment has no window byte
    // and its content size counts instead, here 44 + 256 = 300. PPMd keeps its MiB less one in
    // bits 4 to 11: 0x00F6 has 0x0F there, so 16 MiB.
    for (const row& r : rows)
        EXPECT_EQ(zip_method_memory(r.method, r.data), r.memory) << r.name;
}

TEST(ArchiveClaims, ARarSaysWhetherItIsSolid)
{
    // The signature is given its length because it ends in a zero byte, which a plain literal
    // would lose. Header flags of 5 include the bit for an extra area, so its size, here 0, stands
    // before the archive flags; in those the value 4 is the solid bit.
    auto rar5 = [](int archive_flags) {
        return std::string("Rar!\x1a\x07\x01\x00", 8) + bytes_of({0x33, 0x92, 0xB5, 0xE5, 10, 1, 5, 0, archive_flags});
    };
    struct row {
        const char* name;
        std::string first;
        bool solid;
    } rows[] = {
        {"RAR 4", std::string("Rar!\x1a\x07\x00", 7) + bytes_of({0xCF, 0x90, 0x73, 0x00, 0x00, 13, 0}), false},
        {"RAR 4 solid", std::string("Rar!\x1a\x07\x00", 7) + bytes_of({0xCF, 0x90, 0x73, 0x08, 0x00, 13, 0}), true},
        {"RAR 5", rar5(0), false},
        {"RAR 5 solid", rar5(4), true},
        {"RAR 5 with an extra area, solid", std::string("Rar!\x1a\x07\x01\x00", 8) +
                                                bytes_of({0, 0, 0, 0, 10, 1, 1, 3, 4}), true},
        {"a program before the archive", "MZ\x90", true},
        {"nothing", "", true},
    };
    // Bytes that do not start with a RAR signature, even none at all, count as solid, so a caller
    // is told of the dearer case when nothing is known.
    for (const row& r : rows)
        EXPECT_EQ(rar_solid(r.first), r.solid) << r.name;
}

TEST(ArchiveClaims, TheStartHeader)
{
    // Written and read back, so the two functions must agree on where each field stands.
    const std::string start = seven_zip_make_start(1000, 99, 0x12345678);
    std::optional<seven_zip_start> read = seven_zip_read_start(start);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->header_offset, 1000u);
    EXPECT_EQ(read->header_size, 99u);
    EXPECT_EQ(read->header_crc, 0x12345678u);
    std::string damaged = start;
    // Byte 20 is the low byte of the header size, so 99 becomes 98, and the start header's own
    // checksum no longer matches.
    damaged[20] ^= 1;
    EXPECT_FALSE(seven_zip_read_start(damaged));
    // One byte less than the 32 of a start header.
    EXPECT_FALSE(seven_zip_read_start(start.substr(0, 31)));
}

// Of a 7z made by bombs.py: the blocks' claims, and what reading the first
// 4,096 bytes of its FILE_ID.DIZ costs.
TEST(ArchiveClaims, WhatA7zHeaderTells)
{
    test::temp_tree tree;
    struct row {
        const char* words;
        std::vector<std::uint64_t> memory;
        std::uint64_t decoded;
    } rows[] = {
        {"7z-zeros 262144", {0}, (std::uint64_t{256} << 30) + 38},       // behind 256 GiB in its block
        {"7z-zeros-late 262144", {0, 0}, 38},                            // in a block of its own
        {"7z-lzma-zeros 3", {mib}, 3 * mib + 38},
        {"7z-claims lzma2", {0xFFFFFFFF}, 38},
        {"7z-claims ppmd", {0xFFFFFFFF - 36}, 38},
    };
    for (const row& r : rows) {
        const std::string words = r.words;
        // The script wants the archive's path between the kind and its argument, so the words are
        // split at the first space: 7z-zeros, the path, 262144.
        const std::string command = "python3 '" + std::string(LUMBRA2_SOURCE_DIR) + "/tests/support/bombs.py' " +
                                    words.substr(0, words.find(' ')) + " '" + tree.path("a.7z") + "' " +
                                    words.substr(words.find(' ') + 1);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::optional<std::string> header = header_of(test::file_bytes(tree.path("a.7z")));
        ASSERT_TRUE(header) << r.words;
        std::optional<seven_zip_read> read = seven_zip_read_header(*header, 1000);
        ASSERT_TRUE(read && read->plain) << r.words;
        std::vector<std::uint64_t> memory;
        // One claim for each block in header order, so the comparison also checks how many blocks
        // there are.
        for (const auto& f : read->plain->folders)
            memory.push_back(f.memory);
        EXPECT_EQ(memory, r.memory) << r.words;
        std::size_t diz = 0;
        // The bound is tested first, so a header without the name ends the loop at the member
        // count, and the assertion below stops the row before that index is used.
        while (diz < read->plain->members.size() && !seven_zip_names_diz(read->plain->members[diz]))
            ++diz;
        ASSERT_LT(diz, read->plain->members.size()) << r.words;
        // The 4,096 is a ceiling, not a charge: a block of its own costs 38. What stands earlier
        // in the same block is added whole, so 3 MiB of zeros first makes it 3 * mib + 38.
        EXPECT_EQ(seven_zip_cost_to(*read->plain, diz, 4096).decoded, r.decoded) << r.words;
    }
}

// A 7z whose header 7-Zip packed: the packed stream's place and claim, and
// the plain header that names it as a member.
TEST(ArchiveClaims, APacked7zHeader)
{
    if (std::system("test -x /usr/bin/7zz") != 0)
        GTEST_SKIP() << "no 7zz to make a 7z upload with (Debian package 7zip)";
    test::temp_tree tree;
    tree.make_dir("m");
    tree.write("m/FILE_ID.DIZ", "A packed header\r\n");
    tree.write("m/README.TXT", std::string(1000, 'r'));
    const std::string command =
        "cd '" + tree.path("m") + "' && 7zz a -bd -bso0 '" + tree.path("a.7z") + "' README.TXT FILE_ID.DIZ";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string archive = test::file_bytes(tree.path("a.7z"));
    std::optional<std::string> header = header_of(archive);
    ASSERT_TRUE(header);
    std::optional<seven_zip_read> read = seven_zip_read_header(*header, 1000);
    ASSERT_TRUE(read && read->packed);
    const seven_zip_packed_header& p = *read->packed;
    // The packed stream lies between the start header and the header, and its offset counts from
    // the same place as the header's. The subtraction cannot wrap, since header_of returned only
    // after finding that both fit in the archive.
    EXPECT_LE(p.pack_offset + p.pack_size, archive.size() - seven_zip_start_size - header->size());
    EXPECT_GT(p.folder.unpack_size, 0u);
    // A limit and not an exact figure, because the dictionary is chosen by whichever 7-Zip is
    // installed.
    EXPECT_LE(p.folder.memory, 64 * mib);
    // Read back, the header made for it describes one member of that size.
    std::optional<seven_zip_read> own = seven_zip_read_header(seven_zip_header_of_stream(p), 1000);
    ASSERT_TRUE(own && own->plain);
    ASSERT_EQ(own->plain->members.size(), 1u);
    EXPECT_EQ(own->plain->members[0].name, u"h");
    // The member's size must equal the stream's unpacked size, so that reading the member to its
    // end gives the entire plain header.
    EXPECT_EQ(own->plain->members[0].size, p.folder.unpack_size);
}

}  // namespace
}  // namespace lumbra
