// ZIP members stored with the methods of PKZIP 1.x: the decoders against
// Info-ZIP's unzip on real uploads and on data made here, hostile data,
// the archive's structure, and the host's reading of a FILE_ID.DIZ, stored
// and deflated members too.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/host.h"
#include "console/host_archive.h"
#include "console/host_posix.h"
#include "formats/crc32.h"
#include "formats/zip_diz.h"
#include "formats/zip_format.h"
#include "formats/zip_implode.h"
#include "formats/zip_shrink.h"
#include "support/legacy_zips.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::file_bytes;

// The cut handed to the host's readers. Where a text is longer, the rows below expect its first
// 4,096 bytes and no more, which is why their expected strings go through substr(0, diz_limit).
constexpr std::size_t diz_limit = 4096;

// An archive in memory. The entries' local_offset values count from the start of bytes, so the two
// must come from the same file.
struct archive {
    std::string bytes;
    std::vector<zip_entry> entries;
};

// Reads a real archive the way a reader must, from the end backwards: the end record gives the
// directory's place, and the directory gives the entries. Where no end record is found the test is
// marked failed and the entries stay empty, so a caller's loop runs zero times instead of
// crashing.
archive read_archive(const std::string& path)
{
    archive a{file_bytes(path), {}};
    std::string_view all(a.bytes);
    // The end record can stand behind a comment, so the search needs the record's own size plus
    // the longest comment. The min keeps the start of the tail from wrapping below zero on a file
    // shorter than that.
    std::size_t tail = std::min(all.size(), zip_end_size + zip_longest_comment);
    // Takes the tail to search and the size of the whole file, because the offset it answers with
    // is used on the whole file, not on the tail.
    auto where = zip_find_directory(all.substr(all.size() - tail), all.size());
    EXPECT_TRUE(where) << path;
    if (where)
        a.entries = zip_entries(all.substr(where->offset, where->size));
    return a;
}

// Cuts a member's compressed bytes out of the archive. The length comes from the directory entry,
// while the start has to be worked out from the local header, whose name and extra field have
// lengths of their own. The start counts from the local header, hence the sum with local_offset.
std::string member_data(const archive& a, const zip_entry& e)
{
    auto start = zip_data_start(std::string_view(a.bytes).substr(e.local_offset, zip_local_size));
    EXPECT_TRUE(start) << e.name;
    return a.bytes.substr(e.local_offset + start.value_or(0), e.compressed_size);
}

// Appends the low 16 bits, low byte first as ZIP fields are stored, and drops higher bits: 0x1234
// gives 34 12. The record builders below rest on this, so their fields must be put in the exact
// order of the format, with nothing between them.
void put16(std::string& s, unsigned v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v)
{
    // The low half goes first, so the four bytes come out low to high: 0x08074B50 becomes 50 4B 07
    // 08, which is "PK" and two more bytes.
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
void put64(std::string& s, std::uint64_t v)
{
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}

// A member as an archive writer would describe it.
struct member {
    std::string name;
    std::uint16_t method;
    std::uint16_t flags;
    // The CRC of the expanded bytes, not of data. Nothing checks it against data, so that a test
    // can make a member that lies.
    std::uint32_t crc;
    // The expanded size. The compressed size has no field of its own: the writers take it from
    // data.size().
    std::uint32_t size;
    std::string data;
};

// The central directory entry of a member whose local header is at offset.
std::string entry_bytes(const member& m, std::uint32_t offset)
{
    std::string s = "PK\x01\x02";
    // The fields from here on follow the fixed 46-byte layout of a directory entry. Tests further
    // down patch bytes by position, such as the compressed size at 20, the extra field's length at
    // 30 and the local header's offset at 42, so a field added or moved here breaks them.
    put16(s, 10);
    put16(s, 10);
    put16(s, m.flags);
    put16(s, m.method);
    put32(s, 0);
    put32(s, m.crc);
    put32(s, static_cast<std::uint32_t>(m.data.size()));
    put32(s, m.size);
    put16(s, static_cast<unsigned>(m.name.size()));
    // Four 16-bit zeros: the extra field's length, the comment's length, the disk number and the
    // internal attributes. The 32-bit zero after them is the external attributes.
    for (int i = 0; i < 4; ++i)
        put16(s, 0);
    put32(s, 0);
    put32(s, offset);
    return s + m.name;
}

// Builds the 22 bytes that close an archive, then the comment. The counts and sizes are narrowed
// to their fields, which lets the ZIP64 builder pass all ones. With an empty comment the last two
// bytes of the archive are the comment's length, and a test changes them there.
std::string end_record(std::size_t entries, std::size_t directory_size, std::size_t directory_offset,
                       const std::string& comment = "")
{
    std::string s = "PK\x05\x06";
    put16(s, 0);
    put16(s, 0);
    put16(s, static_cast<unsigned>(entries));
    put16(s, static_cast<unsigned>(entries));
    put32(s, static_cast<std::uint32_t>(directory_size));
    put32(s, static_cast<std::uint32_t>(directory_offset));
    put16(s, static_cast<unsigned>(comment.size()));
    return s + comment;
}

// A ZIP of the members, in order, with a comment after its end record.
std::string zip_of(const std::vector<member>& members, const std::string& comment = "")
{
    std::string body, directory;
    for (const auto& m : members) {
        // Taken before the local header is added, so it is the place where this member's header
        // begins. The directory entry made at the end of the loop must carry this value.
        auto offset = static_cast<std::uint32_t>(body.size());
        body += "PK\x03\x04";
        put16(body, 10);
        put16(body, m.flags);
        put16(body, m.method);
        put32(body, 0);
        put32(body, m.crc);
        put32(body, static_cast<std::uint32_t>(m.data.size()));
        put32(body, m.size);
        put16(body, static_cast<unsigned>(m.name.size()));
        put16(body, 0);
        body += m.name + m.data;
        directory += entry_bytes(m, offset);
    }
    // The directory follows the last member directly, so its offset is the size of the body.
    return body + directory + end_record(members.size(), directory.size(), body.size(), comment);
}

// legacy_zip_diz on an archive's bytes written to a file.
std::optional<std::string> diz_of_file(const std::string& bytes)
{
    // The tree must outlive the read, so the descriptor is opened, used and closed while it is in
    // scope. The same holds for host_diz_of below.
    test::temp_tree tree;
    tree.write("upload.zip", bytes);
    int fd = open(tree.path("upload.zip").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    auto diz = host::posix::legacy_zip_diz(fd, diz_limit);
    close(fd);
    return diz;
}

// Codes packed as the shrunk data has them, each of the given bits.
std::string pack_codes(const std::vector<std::pair<unsigned, int>>& codes)
{
    // Codes go in low bit first. For 'a' and 'b' at 9 bits, 0x61 leaves one zero bit over after
    // the first byte, 0x62 is then shifted by one to 0xC4, and the last two bits make a third
    // byte: 61 C4 00.
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (auto [value, count] : codes) {
        // A value must fit its bit count, or its high bits would run into the next code. At most 7
        // bits wait here from the code before, so a code of 13 bits brings the total to 20, well
        // inside the 32.
        bits |= value << held;
        held += count;
        while (held >= 8) {
            out += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            held -= 8;
        }
    }
    // The rest is padded with zero bits to a whole byte, so the data can end with up to 7 bits
    // that belong to no code.
    if (held > 0)
        out += static_cast<char>(bits & 0xFF);
    return out;
}

// Gives every code the starting width of 9 bits. Streams that grow their codes list the widths by
// hand instead.
std::vector<std::pair<unsigned, int>> nine_bit(std::initializer_list<unsigned> codes)
{
    std::vector<std::pair<unsigned, int>> out;
    for (unsigned c : codes)
        out.push_back({c, 9});
    return out;
}

// Imploded data with trees in which every value has a code of one length
// (8 bits for literals, 6 for lengths and distances): a value's code is
// then the highest code less the value, read first bit first. Tokens are a
// literal byte, or a match going back distance bytes for length bytes.
struct token {
    // Any value of 0 or more is the byte itself, and distance and length are then not looked at. A
    // char must be cast to unsigned char first, or a byte above 127 could turn negative and be
    // taken for a match.
    int literal;  // -1 for a match
    unsigned distance, length;
};

// The constructor writes the trees, data() appends the tokens after them, and bit() packs both
// kinds of bits into one stream. The flags given here must also reach the decoder, since they
// alone tell it how many trees to read and how wide the window is.
class implode_writer {
public:
    explicit implode_writer(std::uint16_t flags) : flags_(flags)
    {
        if (flags & implode_literal_tree)
            out_ += std::string("\x0F") + std::string(16, '\xF7');
        // The length tree and the distance tree, alike here: 4 runs of 16 values at 6 bits make
        // the 64 values both need. They have to come after the literal tree.
        for (int tree = 0; tree < 2; ++tree)
            out_ += std::string("\x03") + std::string(4, '\xF5');
    }

    std::string data(const std::vector<token>& tokens)
    {
        const bool tree = flags_ & implode_literal_tree;
        // A distance is 6 coded bits above 6 or 7 plain ones, which reaches back 4,096 or 8,192
        // bytes.
        const int low_bits = (flags_ & implode_8k_window) ? 7 : 6;
        // Lengths are stored less the shortest match, which is 3 with a literal tree and 2
        // without. A token shorter than that would wrap around in the subtraction below.
        const unsigned shortest = tree ? 3 : 2;
        for (const auto& t : tokens) {
            if (t.literal >= 0) {
                // One bit tells a literal (1) from a match (0).
                raw(1, 1);
                if (tree)
                    code(255 - static_cast<unsigned>(t.literal), 8);
                else
                    raw(static_cast<unsigned>(t.literal), 8);
                continue;
            }
            raw(0, 1);
            // Distances are stored less one. Distance 4,000 in the 4 KiB window gives 3,999 = 62 *
            // 64 + 31: the low bits are 31, and the high part 62 is written as code 63 - 62 = 1.
            // The low bits must come before the coded part.
            raw((t.distance - 1) & ((1u << low_bits) - 1), low_bits);
            code(63 - ((t.distance - 1) >> low_bits), 6);
            unsigned value = t.length - shortest;
            code(63 - std::min(value, 63u), 6);
            // The length value 63 says that another byte follows, so that byte is written even
            // when it is zero. Length 80 without a literal tree is 78: code 0 for 63, then 15.
            // With a literal tree the longest match is 3 + 63 + 255 = 321.
            if (value >= 63)
                raw(value - 63, 8);
        }
        // The last, partly filled byte goes to a copy, and the writer's own state is left as it
        // was. A second call would therefore carry on behind the tokens of the first, not start
        // afresh.
        std::string s = out_;
        if (held_ > 0)
            s += static_cast<char>(bits_);
        return s;
    }

private:
    // Plain numbers go lowest bit first.
    void raw(unsigned value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    // Codes go highest bit first, against the order of raw(). The two must not be swapped: code(1,
    // 6) puts five zeros and then a one, raw(1, 6) a one and then five zeros.
    void code(unsigned value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    // Bytes fill from their lowest bit up, and a byte is moved to out_ as soon as it has eight
    // bits. So held_ is 0 to 7 between calls, and bits_ has nothing set above them.
    void bit(unsigned b)
    {
        bits_ |= b << held_;
        if (++held_ == 8) {
            out_ += static_cast<char>(bits_);
            bits_ = 0;
            held_ = 0;
        }
    }

    std::uint16_t flags_;
    std::string out_;
    unsigned bits_ = 0;
    int held_ = 0;
};

TEST(LegacyZip, TheCrcIsZlibsHoweverTheBytesAreCut)
{
    // Our CRC-32 against zlib's, on lengths around the eight bytes it folds
    // in at a time, continued over pieces cut at every place.
    std::mt19937 random(7);
    for (std::size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4096, 65537}) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        const auto want = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
        EXPECT_EQ(zip_crc32(bytes), want) << size;
        // The cuts at 0 and at the whole size leave one piece empty, and adding an empty piece
        // must not change the CRC. A third of 65,537 is 21,845, five bytes over a multiple of
        // eight, so the second piece starts off the eight-byte step.
        for (std::size_t cut : {std::size_t{0}, size / 3, size / 2, size}) {
            std::string_view all(bytes);
            EXPECT_EQ(crc32_more(crc32_more(0, all.substr(0, cut)), all.substr(cut)), want) << size << " cut " << cut;
        }
    }
    // The well-known check value of CRC-32, which does not depend on zlib being called correctly
    // above.
    EXPECT_EQ(zip_crc32("123456789"), 0xCBF43926u);
}

// Expands every shrunk and imploded member of the uploads twice, whole and cut to the limit, and
// compares both with what unzip prints.
TEST(LegacyZip, RealMembersExpandAsUnzipGivesThem)
{
    LUMBRA_NEED_UNZIP();
    LUMBRA_NEED_UPLOADS(folder);
    struct row {
        const char* file;
        // How many members of each method the upload holds. They are compared after the loop, so
        // that a directory read wrongly, or not at all, cannot pass by leaving nothing to compare.
        int shrunk, imploded;
    } rows[] = {
        {"tnport03.zip", 1, 2},
        {"sweep162.zip", 0, 3},
        {"zip221.zip", 1, 5},
    };
    for (const auto& r : rows) {
        const std::string path = *folder + "/" + r.file;
        archive a = read_archive(path);
        int shrunk = 0, imploded = 0;
        for (const auto& e : a.entries) {
            if (e.method != zip_shrunk && e.method != zip_imploded)
                continue;
            SCOPED_TRACE(std::string(r.file) + " " + e.name);
            (e.method == zip_shrunk ? shrunk : imploded)++;
            const std::string expected = test::unzip_member(path, e.name);
            ASSERT_EQ(expected.size(), e.size);
            const std::string data = member_data(a, e);
            // explode needs the member's flags because they give the window and the number of
            // trees. unshrink has nothing to choose and takes the data and the size alone.
            auto whole = e.method == zip_shrunk ? unshrink(data, e.size) : explode(data, e.flags, e.size);
            ASSERT_TRUE(whole);
            EXPECT_EQ(*whole, expected);
            EXPECT_EQ(zip_crc32(*whole), e.crc);
            // The first 4,096 bytes from the data a host reads for them.
            const std::size_t kept = std::min<std::size_t>(e.size, diz_limit);
            // A host does not read a whole member for a short description. zip_data_read tells how
            // many compressed bytes it reads for that many expanded ones, and the decoder must
            // reach the limit from this much alone. substr shortens the read where the member is
            // smaller.
            const std::string read = data.substr(0, zip_data_read(diz_limit));
            auto first = e.method == zip_shrunk ? unshrink(read, kept) : explode(read, e.flags, kept);
            ASSERT_TRUE(first);
            EXPECT_EQ(*first, expected.substr(0, kept));
        }
        EXPECT_EQ(shrunk, r.shrunk) << r.file;
        EXPECT_EQ(imploded, r.imploded) << r.file;
    }
}

// Asks legacy_zip_diz about whole archives through a descriptor. Shrunk and imploded descriptions
// are expected back, a name in any case counts, and a deflated one or one inside a folder gives
// nothing.
TEST(LegacyZip, DizOfRealUploadsAndOfArchivesMadeFromThem)
{
    LUMBRA_NEED_UNZIP();
    LUMBRA_NEED_UPLOADS(folder);
    test::temp_tree tree;
    // An archive whose FILE_ID.DIZ is an imploded member of an upload: its
    // compressed bytes with their flags, CRC and sizes, under a new name.
    auto made = [&](const char* file, const char* name, const char* as) {
        archive a = read_archive(*folder + "/" + file);
        for (const auto& e : a.entries)
            if (e.name == name)
                return zip_of({{as, e.method, e.flags, e.crc, static_cast<std::uint32_t>(e.size), member_data(a, e)}});
        // A name not in the upload fails the test and gives an empty archive, so the rows still
        // get built.
        ADD_FAILURE() << "no " << name << " in " << file;
        return std::string();
    };
    struct row {
        const char* name;
        std::string bytes;
        std::optional<std::string> expected;
    } rows[] = {
        {"shrunk, as uploaded", file_bytes(*folder + "/tnport03.zip"),
         test::unzip_member(*folder + "/tnport03.zip", "FILE_ID.DIZ")},
        {"deflated: not a method of PKZIP 1.x", file_bytes(*folder + "/sweep162.zip"), std::nullopt},
        {"deflated among imploded members", file_bytes(*folder + "/zip221.zip"), std::nullopt},
        {"imploded, 4 KiB window, two trees", made("sweep162.zip", "READ.ME", "FILE_ID.DIZ"),
         test::unzip_member(*folder + "/sweep162.zip", "READ.ME")},
        {"imploded, 8 KiB window, three trees, name in lower case", made("zip221.zip", "ZIP221.NEW", "file_id.diz"),
         test::unzip_member(*folder + "/zip221.zip", "ZIP221.NEW").substr(0, diz_limit)},
        {"imploded, matches before the first byte", made("zip221.zip", "ZIPDUP.COM", "File_Id.Diz"),
         test::unzip_member(*folder + "/zip221.zip", "ZIPDUP.COM")},
        {"imploded, in a folder of the archive", made("sweep162.zip", "READ.ME", "DOCS/FILE_ID.DIZ"), std::nullopt},
        {"imploded, in a folder named with a backslash", made("sweep162.zip", "READ.ME", "DOCS\\FILE_ID.DIZ"),
         std::nullopt},
    };
    for (const auto& r : rows) {
        tree.write("upload.zip", r.bytes);
        int fd = open(tree.path("upload.zip").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The descriptor's position is neither used nor moved.
        ASSERT_EQ(lseek(fd, 7, SEEK_SET), 7);
        // The position was set to 7 so that a reader using plain read() would start at the wrong
        // byte and show itself, and one that seeks would be caught by the check after this one.
        EXPECT_EQ(host::posix::legacy_zip_diz(fd, diz_limit), r.expected) << r.name;
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 7) << r.name;
        close(fd);
    }
}

TEST(LegacyZip, DataMadeHereExpandsAsUnzipGivesIt)
{
    LUMBRA_NEED_UNZIP();
    test::temp_tree tree;
    std::string long_text;
    for (int i = 0; i < 40; ++i)
        long_text += "line " + std::to_string(i) + " of the board's upload\r\n";
    // In the first row 'a' and 'b' make 257 = "ab", and sending 257 makes 258 = "ba". Code 259
    // arrives before it is complete: it is the previous string plus its own first byte, "aba". In
    // the fourth row the clear keeps 257, the prefix of 260, and frees 258 to 260. Then 'd' makes
    // 258 out of the freed 259, and 'e' makes 259 = "de", so 258 reads "ded".
    struct row {
        const char* name;
        std::uint16_t method, flags;
        std::string data;
        // For the first imploded row: "ab", then 5 bytes from 2 back make "abababa", then 80 times
        // the last 'a'. Distance 4,000 reaches before the first of the 87 bytes written, where the
        // window reads as zeros. The last row does the same with distance 8,192.
        std::string expected;
    } rows[] = {
        {"shrunk: a code made by the code that uses it", zip_shrunk, 0,
         pack_codes(nine_bit({'a', 'b', 257, 259})), "abababa"},
        {"shrunk: codes grown to 10 bits", zip_shrunk, 0,
         pack_codes({{'x', 9}, {'y', 9}, {256, 9}, {1, 9}, {257, 10}, {'z', 10}}), "xyxyz"},
        {"shrunk: leaves freed, then used again lowest first", zip_shrunk, 0,
         pack_codes(nine_bit({'a', 'b', 'c', 256, 2, 'x', 'y', 257, 258})), "abcxycxxy"},
        {"shrunk: a freed code's string made of a code used again", zip_shrunk, 0,
         pack_codes(nine_bit({'a', 'b', 'c', 257, 259, 256, 2, 'd', 'e', 258})), "abcabcadeded"},
        {"imploded without a literal tree, 4 KiB window", zip_imploded, 0,
         implode_writer(0).data({{'a', 0, 0}, {'b', 0, 0}, {-1, 2, 5}, {-1, 1, 80}, {-1, 4000, 3}}),
         "abababa" + std::string(80, 'a') + std::string(3, '\0')},
        {"imploded with a literal tree, 8 KiB window, long match", zip_imploded,
         implode_8k_window | implode_literal_tree,
         implode_writer(implode_8k_window | implode_literal_tree).data({{'Z', 0, 0}, {-1, 1, 321}, {-1, 8192, 4}}),
         std::string(322, 'Z') + std::string(4, '\0')},
    };
    for (const auto& r : rows) {
        // The CRC and size come from the expected text, so the archive is a sound one for unzip to
        // read.
        const std::uint32_t crc = zip_crc32(r.expected);
        const auto size = static_cast<std::uint32_t>(r.expected.size());
        tree.write("made.zip", zip_of({{"MADE.TXT", r.method, r.flags, crc, size, r.data}}));
        // unzip is asked first, on the same data. A mistake in the packing helpers or in the
        // expected text shows up here, apart from a mistake in our decoder.
        EXPECT_EQ(test::unzip_member(tree.path("made.zip"), "MADE.TXT"), r.expected) << r.name;
        auto ours = r.method == zip_shrunk ? unshrink(r.data, size) : explode(r.data, r.flags, size);
        EXPECT_EQ(ours, r.expected) << r.name;
    }
}

// Shrunk data as a compressor could write it: bytes of a small alphabet,
// codes of the table, the code being made, codes grown now and then, and
// at most one partial clear, the table followed as it changes.
std::vector<std::pair<unsigned, int>> generated_shrunk(std::mt19937& random)
{
    std::vector<std::pair<unsigned, int>> codes;
    // The table as the decoder would have it: for each code the code it extends, or -1 where the
    // code is free. No strings are kept, since for a valid stream it is enough to know which codes
    // exist.
    std::vector<int> prefix(8192, -1);
    std::set<unsigned> made;
    // The lowest free code, which the next step will fill. 8192 means that the table is full.
    unsigned next = 257;
    int bits = 9;
    bool cleared = false;
    int previous = -1;
    std::vector<unsigned> alphabet;
    for (int i = 0, n = 1 + static_cast<int>(random() % 5); i < n; ++i)
        alphabet.push_back(random() % 256);
    auto any_byte = [&] { return alphabet[random() % alphabet.size()]; };
    for (int i = 0, n = 5 + static_cast<int>(random() % 3000); i < n; ++i) {
        // The first code of a stream has to be a plain byte. A roll of 900 with an empty table
        // ends in any_byte(), which ensures that.
        unsigned roll = previous < 0 ? 900 : random() % 1000;
        if (roll < 10 && bits < 13) {
            // The pair 256, 1 is still written at the old width, and the wider codes begin after
            // it. 13 bits is the widest, hence the test above.
            codes.insert(codes.end(), {{256, bits}, {1, bits}});
            ++bits;
            continue;
        }
        if (roll < 15 && !cleared) {
            cleared = true;
            codes.insert(codes.end(), {{256, bits}, {2, bits}});
            // The parents are gathered before anything is freed, so a code goes only if it was
            // nobody's prefix at the moment of the clear. If 260 extends 257, then 260 goes and
            // 257 stays, although nothing extends it afterwards.
            std::set<unsigned> parents;
            for (unsigned c : made)
                parents.insert(static_cast<unsigned>(prefix[c]));
            for (auto it = made.begin(); it != made.end();)
                if (!parents.count(*it)) {
                    prefix[*it] = -1;
                    it = made.erase(it);
                } else {
                    ++it;
                }
            // Freed codes are used again from the lowest up. previous is left alone on purpose of
            // the format: the next entry may extend a code that has just been freed.
            for (next = 257; prefix[next] >= 0;)
                ++next;
            continue;
        }
        unsigned code = any_byte();
        // Rolls of 400 to 449 send the code that this very step will make, if it fits the width.
        // Rolls from 450 up pick a code of the table, and lower ones stay a plain byte.
        if (roll >= 400 && roll < 450 && next < (1u << bits))
            code = next;
        else if (roll >= 450 && !made.empty())
            code = *std::next(made.begin(), static_cast<long>(random() % made.size()));
        // The table goes on filling while the width stands still, so a made code may not fit: 600
        // needs 10 bits. A byte takes its place.
        if (code >= (1u << bits))
            code = any_byte();
        codes.push_back({code, bits});
        // The first code makes no entry, having none before it to extend, and a full table takes
        // no more.
        if (previous >= 0 && next < 8192) {
            prefix[next] = previous;
            made.insert(next);
            // After a clear the codes still in use lie scattered, so the next free one need not be
            // the next number.
            while (next < 8192 && prefix[next] >= 0)
                ++next;
        }
        previous = static_cast<int>(code);
    }
    return codes;
}

TEST(LegacyZip, GeneratedShrunkDataExpandsAsUnzipGivesIt)
{
    LUMBRA_NEED_UNZIP();
    test::temp_tree tree;
    std::mt19937 random(1991);
    int agreed = 0;
    const int streams = 60;
    for (int i = 0; i < streams; ++i) {
        const std::string data = pack_codes(generated_shrunk(random));
        // The real size is not known here, so the entry claims a very large one with a CRC of 0,
        // and unzip's output gives the size. Its exit status would tell of the mismatch, so the
        // output alone is used.
        tree.write("made.zip", zip_of({{"MADE.TXT", zip_shrunk, 0, 0, 0x7FFFFFFF, data}}));
        test::run_options options;
        options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
        auto theirs = test::run_program({test::unzip_program, "-p", tree.path("made.zip")}, options);
        // unzip expands until the data ends; ours gives as many bytes, or
        // none where it finds a code it will not follow.
        if (theirs.out.empty())
            continue;
        auto ours = unshrink(data, theirs.out.size());
        if (!ours)
            continue;
        EXPECT_EQ(*ours, theirs.out) << "stream " << i;
        // Counts the streams for which both decoders gave bytes. A difference does not stop the
        // count, as the check above has failed the test by then.
        ++agreed;
    }
    // Skipped streams are allowed, but at least 45 of the 60 must have been compared, or the test
    // would prove little.
    EXPECT_GE(agreed, streams * 3 / 4);
}

TEST(LegacyZip, DamagedDataGivesNothing)
{
    // Gives 7 bytes, "abababa", and the imploded one 10 bytes of 'a'. Rows that claim 8 or 11
    // therefore ask for just one byte too many.
    const std::string fair_shrunk = pack_codes(nine_bit({'a', 'b', 257, 259}));
    const std::string fair_imploded = implode_writer(0).data({{'a', 0, 0}, {-1, 1, 9}});
    // Trees whose codes are too many (64 codes of 1 bit) or too few (64 of
    // 7 bits), and one of 63 values.
    const std::string oversubscribed = std::string("\x03") + std::string(4, '\xF0');
    const std::string incomplete = std::string("\x03") + std::string(4, '\xF6');
    // Three runs of 16 values and one of 15, as 0xE5 has 14 in its high half.
    const std::string short_tree = std::string("\x03") + std::string(3, '\xF5') + "\xE5";
    const std::string good_tree = std::string("\x03") + std::string(4, '\xF5');
    // In the row of a code that is its own prefix, 257 is sent, then freed by the clear. 'c' then
    // makes a new entry in the lowest free place, 257, extending the previous code, which is 257
    // too. A decoder that followed prefixes without a check would go round for ever.
    struct row {
        const char* name;
        std::uint16_t method, flags;
        std::string data;
        std::size_t size;
    } rows[] = {
        {"shrunk: no data", zip_shrunk, 0, "", 1},
        {"shrunk: data ends before the size", zip_shrunk, 0, fair_shrunk, 8},
        {"shrunk: a huge claimed size", zip_shrunk, 0, fair_shrunk, 0xFFFFFFF0u},
        {"shrunk: data cut short", zip_shrunk, 0, fair_shrunk.substr(0, 3), 7},
        {"shrunk: begins with a control code", zip_shrunk, 0, pack_codes(nine_bit({256, 1, 'a'})), 1},
        {"shrunk: begins with a string code", zip_shrunk, 0, pack_codes(nine_bit({257, 'a'})), 1},
        {"shrunk: a control code of no meaning", zip_shrunk, 0, pack_codes(nine_bit({'a', 256, 3, 'b'})), 2},
        {"shrunk: a code not yet made", zip_shrunk, 0, pack_codes(nine_bit({'a', 258})), 3},
        {"shrunk: a freed code", zip_shrunk, 0, pack_codes(nine_bit({'a', 'b', 'c', 'd', 256, 2, 'e', 259})), 7},
        {"shrunk: a code whose string is its own prefix", zip_shrunk, 0,
         pack_codes(nine_bit({'a', 'b', 257, 256, 2, 'c', 257})), 8},
        {"shrunk: codes grown past 13 bits", zip_shrunk, 0,
         pack_codes({{'a', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12},
                     {256, 13}, {1, 13}, {'b', 13}}),
         2},
        {"imploded: no data", zip_imploded, 0, "", 1},
        {"imploded: data ends before the size", zip_imploded, 0, fair_imploded, 11},
        {"imploded: a huge claimed size", zip_imploded, 0, fair_imploded, 0xFFFFFFF0u},
        {"imploded: a tree cut short", zip_imploded, 0, good_tree.substr(0, 3), 1},
        {"imploded: a tree of 63 values", zip_imploded, 0, short_tree + good_tree + "\xFF", 1},
        {"imploded: a tree of 65 values", zip_imploded, 0, good_tree + "\x00" + good_tree + "\xFF", 1},
        {"imploded: too many codes", zip_imploded, 0, oversubscribed + good_tree + "\xFF", 1},
        {"imploded: too few codes", zip_imploded, 0, good_tree + incomplete + "\xFF", 1},
        {"imploded: too few literal codes", zip_imploded, implode_literal_tree,
         std::string("\x0F") + std::string(15, '\xF7') + "\xF8" + good_tree + good_tree + "\xFF", 1},
        {"imploded: the literal tree missing", zip_imploded, implode_literal_tree, fair_imploded, 10},
    };
    for (const auto& r : rows) {
        auto out = r.method == zip_shrunk ? unshrink(r.data, r.size) : explode(r.data, r.flags, r.size);
        // The answer must be empty as a whole. Bytes expanded before the damage was met are not
        // given out.
        EXPECT_FALSE(out) << r.name;
    }
    // The fair data itself expands, so each row is damaged only as it says.
    EXPECT_EQ(unshrink(fair_shrunk, 7), "abababa");
    EXPECT_EQ(explode(fair_imploded, 0, 10), std::string(10, 'a'));
}

// How a streaming writer ends a member: its CRC and sizes after the data,
// with or without the descriptor's signature, or with ZIP64 sizes.
enum class descriptor { signed_, unsigned_, signed_zip64 };

// A ZIP of the members as a streaming writer makes it: each local header
// with bit 3 set and zeros for the CRC and sizes, a data descriptor after
// the data (as_described, when given, puts other values in it), the
// central directory with the true ones.
std::string streamed_zip_of(const std::vector<member>& members, descriptor kind,
                            const member* as_described = nullptr)
{
    std::string body, directory;
    for (const auto& m : members) {
        auto offset = static_cast<std::uint32_t>(body.size());
        body += "PK\x03\x04";
        put16(body, 20);
        // Bit 3 is added to the member's own flags, which must survive: for imploded data they
        // choose the window and the trees.
        put16(body, m.flags | zip_sizes_after_data);
        put16(body, m.method);
        put32(body, 0);
        put32(body, 0);
        put32(body, 0);
        put32(body, 0);
        put16(body, static_cast<unsigned>(m.name.size()));
        put16(body, 0);
        body += m.name + m.data;
        // The replacement goes into the descriptor of every member, not just that of FILE_ID.DIZ.
        const member& d = as_described ? *as_described : m;
        // The signature is optional, so a descriptor here is 12 bytes without it, 16 with it, and
        // 24 with ZIP64 sizes. A reader that took a fixed length would lose its place.
        if (kind != descriptor::unsigned_)
            put32(body, 0x08074B50);
        put32(body, d.crc);
        if (kind == descriptor::signed_zip64) {
            put64(body, d.data.size());
            put64(body, d.size);
        } else {
            put32(body, static_cast<std::uint32_t>(d.data.size()));
            put32(body, d.size);
        }
        // The directory entry gets the same bit 3 as the local header, but the member's own CRC
        // and sizes, the place a reader can take them from.
        member central = m;
        central.flags = static_cast<std::uint16_t>(m.flags | zip_sizes_after_data);
        directory += entry_bytes(central, offset);
    }
    return body + directory + end_record(members.size(), directory.size(), body.size());
}

// The host's FILE_ID.DIZ of an archive's bytes written to a file.
std::optional<std::string> host_diz_of(const std::string& bytes)
{
    test::temp_tree tree;
    tree.write("upload.zip", bytes);
    int fd = open(tree.path("upload.zip").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    auto diz = host::posix::zip_diz(fd, bytes.size(), diz_limit);
    close(fd);
    return diz;
}

// The bytes deflated as a ZIP member's data.
std::string deflated(const std::string& bytes)
{
    host::deflater d;
    std::string out;
    d.put(bytes, out);
    // finish() has to follow the last put(), as it ends the stream. Both append to out.
    d.finish(out);
    return out;
}

// Puts the same text through five ways of storing and six layouts of the archive. What follows the
// description's data differs with the layout: a descriptor of one of three kinds, then another
// member or the directory.
TEST(LegacyZip, SizesAfterTheDataAreTakenFromTheDirectory)
{
    const std::string text = "Zapper 2.0, the door game\r\n";
    const std::string other = std::string(500, 'o') + "\r\n";
    std::vector<token> literals;
    std::vector<std::pair<unsigned, int>> shrunk_codes;
    for (char c : text) {
        literals.push_back({static_cast<unsigned char>(c), 0, 0});
        // Plain bytes alone make a valid shrunk stream. The decoder fills its table on the way,
        // but no code from it is sent.
        shrunk_codes.push_back({static_cast<unsigned char>(c), 9});
    }
    const auto size = static_cast<std::uint32_t>(text.size());
    const std::uint32_t crc = zip_crc32(text);
    const std::uint16_t tree_flags = implode_8k_window | implode_literal_tree;
    struct row {
        const char* name;
        std::uint16_t method, flags;
        std::string data;
    } rows[] = {
        {"stored", 0, 0, text},
        {"deflated", 8, 0, deflated(text)},
        {"shrunk", zip_shrunk, 0, pack_codes(shrunk_codes)},
        {"imploded, two trees", zip_imploded, 0, implode_writer(0).data(literals)},
        {"imploded, three trees, 8 KiB window", zip_imploded, tree_flags, implode_writer(tree_flags).data(literals)},
    };
    const member plain{"README.TXT", 8, 0, zip_crc32(other), static_cast<std::uint32_t>(other.size()),
                       deflated(other)};
    for (const auto& r : rows) {
        const member diz{"FILE_ID.DIZ", r.method, r.flags, crc, size, r.data};
        const struct {
            const char* name;
            std::string bytes;
        } cases[] = {
            {"signed, last", streamed_zip_of({plain, diz}, descriptor::signed_)},
            {"signed, first", streamed_zip_of({diz, plain}, descriptor::signed_)},
            {"unsigned, last", streamed_zip_of({plain, diz}, descriptor::unsigned_)},
            {"unsigned, first", streamed_zip_of({diz, plain}, descriptor::unsigned_)},
            {"unsigned, alone", streamed_zip_of({diz}, descriptor::unsigned_)},
            {"ZIP64 sizes, last", streamed_zip_of({plain, diz}, descriptor::signed_zip64)},
        };
        for (const auto& c : cases)
            EXPECT_EQ(host_diz_of(c.bytes), text) << r.name << ", " << c.name;
        // A descriptor that disagrees does not count: the directory does.
        member lying = diz;
        // The descriptor now claims another CRC and, through data, 3 bytes compressed as well as
        // expanded. A reader that believed it would cut the text short or reject it.
        lying.crc ^= 1;
        lying.size = 3;
        lying.data = "abc";
        EXPECT_EQ(host_diz_of(streamed_zip_of({plain, diz}, descriptor::unsigned_, &lying)), text) << r.name;
        // A directory whose CRC is wrong gives nothing.
        member bad_crc = diz;
        // Here the descriptor carries the wrong CRC too, since no replacement is passed. No copy
        // of the right value is left in the archive.
        bad_crc.crc ^= 1;
        EXPECT_EQ(host_diz_of(streamed_zip_of({plain, bad_crc}, descriptor::unsigned_)), std::nullopt) << r.name;
    }
}

TEST(LegacyZip, StoredAndDeflatedMembersReadFromTheirLocalHeader)
{
    LUMBRA_NEED_UNZIP();
    LUMBRA_NEED_UPLOADS(folder);
    const std::string text = "Zapper 2.0, the door game\r\nfor any board\r\n";
    std::string long_text;
    for (int i = 0; long_text.size() < 9000; ++i)
        long_text += "Line " + std::to_string(i) + " of a long description\r\n";
    // The answer expected for the long text, and also a text of exactly the limit, to try the edge
    // where nothing has to be cut.
    const std::string exact = long_text.substr(0, diz_limit);
    auto sized = [](const std::string& bytes) { return static_cast<std::uint32_t>(bytes.size()); };
    auto diz = [&](std::uint16_t method, const std::string& bytes, const std::string& data) {
        return member{"FILE_ID.DIZ", method, 0, zip_crc32(bytes), sized(bytes), data};
    };
    const member readme{"README.TXT", 0, 0, zip_crc32(text), sized(text), text};
    // The archive with the compressed size of its one member, in the local
    // header and in the directory, set to compressed.
    auto claiming = [&](const member& m, std::uint32_t compressed) {
        std::string bytes = zip_of({m});
        // In the local header 4 bytes of signature, three 16-bit fields, the time and date and the
        // CRC come first: 4 + 6 + 4 + 4 = 18. A directory entry has one more 16-bit field, hence
        // 20.
        constexpr std::size_t local_field = 18, central_field = 20;
        // The one member's local header starts at byte 0, so its field needs no base. The search
        // runs from the end, where the directory is. The value is stored low byte first: 100,000
        // becomes A0 86 01 00.
        for (std::size_t at : {local_field, bytes.rfind("PK\x01\x02") + central_field})
            for (std::size_t i = 0; i < 4; ++i)
                bytes[at + i] = static_cast<char>(compressed >> (8 * i) & 0xFF);
        return bytes;
    };
    member other_name = diz(8, text, deflated(text));
    member named_else = other_name;
    named_else.name = "FILE_ID.TXT";
    std::string local_name_else = zip_of({other_name});
    // Changes the name in the local header, which follows its fixed part, and leaves the
    // directory's alone. Both names have 11 bytes, so nothing moves.
    local_name_else.replace(zip_local_size, 11, "FILE_ID.TXT");
    member wrong_crc = diz(8, text, deflated(text));
    wrong_crc.crc ^= 1;
    member long_wrong_crc = diz(8, long_text, deflated(long_text));
    long_wrong_crc.crc ^= 1;
    member stored_wrong_crc = diz(0, text, text);
    stored_wrong_crc.crc ^= 1;
    member stored_short = diz(0, text, text.substr(0, 10));
    // With all bits set, the first block has type 3, which deflate reserves, so decoding fails at
    // once.
    member damaged = diz(8, text, "\xff\xff\xff\xff" + deflated(text));
    // The compressed size counts the four extra bytes, so the stream ends before the member does.
    member trailing = diz(8, text, deflated(text) + "junk");
    member cut = diz(8, text, deflated(text).substr(0, 12));
    // The end of the stream is gone, yet the first 4,096 bytes come out before the cut, and the
    // row expects them. long_wrong_crc holds the same text with its data complete and expects
    // nothing, because there the CRC can be checked.
    member long_cut = diz(8, long_text, deflated(long_text).substr(0, deflated(long_text).size() - 20));
    member encrypted = diz(0, text, text);
    encrypted.flags = zip_encrypted;
    struct row {
        const char* name;
        std::string bytes;
        std::optional<std::string> expected;
    } rows[] = {
        {"stored", zip_of({diz(0, text, text)}), text},
        {"deflated", zip_of({readme, diz(8, text, deflated(text))}), text},
        {"stored, longer than the limit", zip_of({diz(0, long_text, long_text)}), exact},
        {"deflated, longer than the limit", zip_of({diz(8, long_text, deflated(long_text))}), exact},
        {"deflated, as long as the limit", zip_of({diz(8, exact, deflated(exact))}), exact},
        {"empty", zip_of({diz(8, "", deflated(""))}), ""},
        {"stored, sizes after the data", streamed_zip_of({readme, diz(0, text, text)}, descriptor::signed_), text},
        {"deflated, sizes after the data, unsigned",
         streamed_zip_of({diz(8, text, deflated(text)), readme}, descriptor::unsigned_), text},
        {"deflated, sizes after the data, ZIP64",
         streamed_zip_of({readme, diz(8, long_text, deflated(long_text))}, descriptor::signed_zip64), exact},
        {"damaged data", zip_of({damaged}), std::nullopt},
        {"bytes after the stream", zip_of({trailing}), std::nullopt},
        {"stream cut short", zip_of({cut}), std::nullopt},
        {"long stream cut past the limit", zip_of({long_cut}), exact},
        {"wrong CRC", zip_of({wrong_crc}), std::nullopt},
        {"wrong CRC, sizes after the data", streamed_zip_of({readme, wrong_crc}, descriptor::signed_), std::nullopt},
        {"wrong CRC of a long member at hand", zip_of({long_wrong_crc}), std::nullopt},
        {"stored, wrong CRC", zip_of({stored_wrong_crc}), std::nullopt},
        {"stored, fewer bytes than its size", zip_of({stored_short}), std::nullopt},
        {"claims more than the archive holds", claiming(diz(8, text, deflated(text)), 100000), std::nullopt},
        {"long, claims more than the archive holds", claiming(diz(8, long_text, deflated(long_text)), 100000),
         std::nullopt},
        {"local header names another file", local_name_else, std::nullopt},
        {"directory names another file", zip_of({named_else}), std::nullopt},
        {"encrypted", zip_of({encrypted}), std::nullopt},
        {"deflated, as uploaded", file_bytes(*folder + "/sweep162.zip"),
         test::unzip_member(*folder + "/sweep162.zip", "File_id.diz")},
        {"deflated among imploded members, as uploaded", file_bytes(*folder + "/zip221.zip"),
         test::unzip_member(*folder + "/zip221.zip", "File_id.diz")},
    };
    for (const auto& r : rows)
        EXPECT_EQ(host_diz_of(r.bytes), r.expected) << r.name;
}

TEST(LegacyZip, StructureOfArchivesHeldAgainstTheFile)
{
    const std::string text = "Best BBS door of 1991\r\n";
    const std::string shrunk = pack_codes(nine_bit({'B', 'e', 's', 't'}));
    const member diz{"FILE_ID.DIZ", zip_shrunk, 0, zip_crc32("Best"), 4, shrunk};
    const member readme{"README.TXT", 0, 0, zip_crc32(text), static_cast<std::uint32_t>(text.size()), text};
    // The member is taken by value, so the change is made to a copy and diz itself stays fair for
    // the other rows.
    auto with = [](member m, auto change) {
        change(m);
        return m;
    };
    // The reader looks at 1,000 entries at most. Index 999 replaced by the description is the last
    // one it sees, and the same member appended after the thousand is one too far.
    std::vector<member> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back({std::to_string(i) + ".TXT", 0, 0, 0, 0, ""});
    std::vector<member> many_then_diz = many;
    many_then_diz.push_back(diz);
    std::vector<member> diz_among_many = many;
    diz_among_many[999] = diz;
    const std::string plain = zip_of({readme, diz});
    // The same archive with its directory's offset pointing past its end.
    std::string far_directory = plain;
    far_directory[far_directory.size() - 6] = '\x7F';
    // Takes away the 22 bytes of the end record and the last 8 of the directory.
    std::string truncated = plain.substr(0, plain.size() - 30);
    // The end record's last field, its comment's length, says one byte
    // more than the file holds after it.
    std::string comment_past_end = plain;
    comment_past_end[comment_past_end.size() - 2] = '\x01';
    struct row {
        const char* name;
        std::string bytes;
        std::optional<std::string> expected;
    } rows[] = {
        {"after another member", plain, "Best"},
        {"a comment after the end record", zip_of({readme, diz}, "Uploaded to The Board"), "Best"},
        {"a comment that holds an end record of its own",
         zip_of({readme, diz}, end_record(1, 1 << 20, 1 << 20)), "Best"},
        {"the 1,000th entry", zip_of(diz_among_many), "Best"},
        {"the 1,001st entry is not looked at", zip_of(many_then_diz), std::nullopt},
        {"a second FILE_ID.DIZ is not read", zip_of({diz, with(diz, [](member& m) { m.data = "x"; })}), "Best"},
        {"encrypted", zip_of({with(diz, [](member& m) { m.flags = zip_encrypted; })}), std::nullopt},
        {"stored: read by the archive library", zip_of({with(diz, [&](member& m) { m.method = 0; })}), std::nullopt},
        {"reduced: no decoder", zip_of({with(diz, [&](member& m) { m.method = 2; })}), std::nullopt},
        {"a CRC that does not match", zip_of({with(diz, [](member& m) { m.crc ^= 1; })}), std::nullopt},
        {"a size larger than the data gives", zip_of({with(diz, [](member& m) { m.size = 5; })}), std::nullopt},
        {"a huge claimed size", zip_of({with(diz, [](member& m) { m.size = 0xFFFFFFF0u; })}), std::nullopt},
        {"the directory past the end of the file", far_directory, std::nullopt},
        {"the end of the file cut off", truncated, std::nullopt},
        {"an end record whose comment runs past the end of the file", comment_past_end, std::nullopt},
        {"not a ZIP", text, std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(diz_of_file(r.bytes), r.expected) << r.name;
        // The same through the pure reader, over a text.
        auto read = [&](std::uint64_t offset, std::size_t count) {
            return offset > r.bytes.size() ? std::string() : r.bytes.substr(offset, count);
        };
        EXPECT_EQ(zip_legacy_diz(read, r.bytes.size(), diz_limit), r.expected) << r.name;
    }
    // Reads that give fewer bytes than asked for from some offset on, as a
    // failing disk would: the member's data, its local header, the
    // directory, the end record.
    const std::size_t diz_header = zip_local_size + readme.name.size() + readme.data.size();
    const std::size_t diz_data = diz_header + zip_local_size + diz.name.size();
    // With the header at 63 and the data at 104, the failures begin at byte 106 in the data, 73 in
    // the local header, 184 in the directory and 234 in the end record.
    for (std::size_t fails_at : {diz_data + 2, diz_header + 10, plain.size() - 60, plain.size() - 10}) {
        auto failing = [&](std::uint64_t offset, std::size_t count) {
            // A read across the failing place gives the bytes before it, not nothing, so the
            // reader must compare what it got with what it asked for.
            std::size_t end = std::min<std::size_t>(offset + count, fails_at);
            return offset >= end ? std::string() : plain.substr(offset, end - offset);
        };
        EXPECT_EQ(zip_legacy_diz(failing, plain.size(), diz_limit), std::nullopt) << "failing at " << fails_at;
    }
    // Sizes the directory claims beyond the file: compressed size, and the
    // local header's offset.
    std::string big_data = zip_of({diz});
    // Copied before either byte is changed, so each archive tells one lie.
    std::string big_offset = big_data;
    // Steps back from the end over the end record and the single entry with its name, which leaves
    // the start of the entry.
    const std::size_t entry_at = big_data.size() - zip_end_size - (zip_entry_size + diz.name.size());
    // Byte 23 is the highest of the compressed size at 20 to 23, and byte 45 the highest of the
    // offset at 42 to 45. 0x7F there makes either value over two billion.
    big_data[entry_at + 23] = '\x7F';
    big_offset[entry_at + 45] = '\x7F';
    EXPECT_EQ(diz_of_file(big_data), std::nullopt);
    EXPECT_EQ(diz_of_file(big_offset), std::nullopt);
}

// A ZIP of the one member whose directory's place and the member's sizes
// and place stand in ZIP64 records: an end record of all ones, the ZIP64
// end record and its locator, and the first wide_values of the member's
// extra field.
std::string zip64_with_extra(const member& m, const std::string& extra)
{
    const std::string local = zip_of({m}).substr(0, zip_local_size + m.name.size() + m.data.size());
    std::string entry = entry_bytes(m, 0xFFFFFFFF) + extra;
    // All ones in the compressed size (20) and the expanded size (24) send the reader to the extra
    // field. The offset was passed as all ones already.
    for (std::size_t at : {20, 24})
        entry.replace(at, 4, "\xFF\xFF\xFF\xFF");
    // Sets the low byte of the extra field's length. The high one stays zero, so extra must be
    // shorter than 256 bytes.
    entry[30] = static_cast<char>(extra.size());
    std::string record = "PK\x06\x06";
    // The size of the rest of the record, not counting the 4 bytes of signature and these 8: 2 + 2
    // + 4 + 4 and four times 8 make 44, so the whole record has 56.
    put64(record, 44);
    put16(record, 45);
    put16(record, 45);
    put32(record, 0);
    put32(record, 0);
    put64(record, 1);
    put64(record, 1);
    put64(record, entry.size());
    put64(record, local.size());
    std::string locator = "PK\x06\x07";
    put32(locator, 0);
    // Where the ZIP64 end record starts, right behind the member and the directory. A reader goes
    // from the end record to this locator, from there to the record, and from that to the
    // directory.
    put64(locator, local.size() + entry.size());
    put32(locator, 1);
    return local + entry + record + locator + end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
}

std::string zip64_of(const member& m, std::size_t wide_values = 3)
{
    std::string extra;
    put16(extra, 0x0001);
    put16(extra, static_cast<unsigned>(8 * wide_values));
    // The order is fixed by the format: expanded size, compressed size, local header's place. The
    // place is 0, as the one member begins the file. The array allows wide_values up to 3, and 2
    // leaves the place out.
    const std::uint64_t values[] = {m.size, m.data.size(), 0};
    for (std::size_t i = 0; i < wide_values; ++i)
        put64(extra, values[i]);
    return zip64_with_extra(m, extra);
}

TEST(LegacyZip, Zip64RecordsGiveTheDirectoryAndTheSizes)
{
    const member diz{"FILE_ID.DIZ", zip_shrunk, 0, zip_crc32("Best"), 4, pack_codes(nine_bit({'B', 'e', 's', 't'}))};
    const std::string whole = zip64_of(diz);
    // The ZIP64 end record's signature spoilt: the locator names no record.
    std::string no_record = whole;
    // Counts back over the end record, the 20 bytes of the locator and the 56 of the record to the
    // record's first byte, the 'P' of its signature.
    no_record[whole.size() - zip_end_size - 20 - 56] = 'X';
    // A ZIP64 field that holds the size alone, followed by fields whose
    // bytes read as the compressed size and the local header's place: they
    // lie past the ZIP64 field, so the values it lacks are lacking.
    std::string beyond;
    put16(beyond, 0x0001);
    put16(beyond, 8);
    put64(beyond, diz.size);
    // This 5 and the zeros after it are four empty fields when read as the format says. Read on as
    // 64-bit values they would be 5 and 0, the true compressed size and place, so a reader that
    // ran past the first field would give "Best" and be found out.
    put16(beyond, static_cast<unsigned>(diz.data.size()));
    put16(beyond, 0);
    for (int i = 0; i < 3; ++i)
        put32(beyond, 0);
    struct row {
        const char* name;
        std::string bytes;
        std::optional<std::string> expected;
    } rows[] = {
        {"the ZIP64 records and extra field", whole, "Best"},
        {"values past the ZIP64 field, in the fields after it", zip64_with_extra(diz, beyond), std::nullopt},
        {"the extra field lacks the local header's place", zip64_of(diz, 2), std::nullopt},
        {"the locator names no ZIP64 end record", no_record, std::nullopt},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(diz_of_file(r.bytes), r.expected) << r.name;
        auto read = [&](std::uint64_t offset, std::size_t count) {
            return offset > r.bytes.size() ? std::string() : r.bytes.substr(offset, count);
        };
        EXPECT_EQ(zip_legacy_diz(read, r.bytes.size(), diz_limit), r.expected) << r.name;
    }
}

}  // namespace
}  // namespace lumbra
