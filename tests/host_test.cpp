// The host layer on real temporary trees: DOS paths, case-blind lookup,
// text mode, the directory search and the console.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/dos_formats.h"
#include "console/host.h"
#include "support/expected.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::temp_tree;

// Turns a host path of the tree into the DOS spelling the host layer takes, so that a test can go
// on appending components with backslashes.
std::string dos(const std::string& host_path) { return test::dos_path(host_path); }

// Reads a text stream to its end, with the text-mode translation already applied. A file that
// cannot be opened gives "<no stream>", which keeps it apart from an empty file, whose result is
// the empty string; the tables below can thus expect a refusal like any other text.
std::string read_all(const std::string& dos_path)
{
    host::text_stream in = host::open_text(dos_path.c_str(), "r");
    if (!in)
        return "<no stream>";
    std::string text;
    // The character is held as an int because the end is told by a negative value, which a char
    // could confuse with a byte of the file.
    for (int c; (c = in->read_char()) >= 0;)
        text += static_cast<char>(c);
    return text;
}

// Collects the names in the order the search gives them, "." and ".." included. The loop ends at
// the first nonzero return code, so a folder that cannot be searched comes out as an empty list
// rather than as an error.
std::vector<std::string> names_in(const std::string& dos_folder)
{
    std::vector<std::string> names;
    host::search_record r;
    for (int rc = host::find_first((dos_folder + "\\*.*").c_str(), 255, r); rc == 0; rc = host::find_next(r))
        names.push_back(r.name);
    return names;
}

// Google Test builds a new fixture object for each test, so every test here works in its own tree.
class HostTree : public ::testing::Test {
protected:
    temp_tree tree;
};

TEST_F(HostTree, LooksUpEachComponentIgnoringCase)
{
    tree.write("Mixed/Case/File.TXT", "mixed\n");
    // Two names that differ only in case need a host file system that tells case apart; on another
    // one the second write would replace the first.
    tree.write("Mixed/Case/exact", "exact\n");
    tree.write("Mixed/Case/EXACT", "upper\n");
    // A component that exists exactly as spelled is taken before any other match. "Exact" exists
    // in neither spelling, so the search order decides, and there EXACT comes before exact: the
    // text read is "upper".
    struct row {
        const char* name;
        std::string path, expected;
    } rows[] = {
        {"as spelled", "Mixed\\Case\\File.TXT", "mixed\n"},
        {"lower-cased path", "mixed\\case\\file.txt", "mixed\n"},
        {"upper-cased path", "MIXED\\CASE\\FILE.TXT", "mixed\n"},
        {"spelling that exists wins", "mixed\\case\\EXACT", "upper\n"},
        {"other spelling that exists wins", "mixed\\case\\exact", "exact\n"},
        {"first in search order otherwise", "mixed\\case\\Exact", "upper\n"},
        {"forward slashes too", "mixed/case/file.txt", "mixed\n"},
        {"missing", "mixed\\case\\none.txt", "<no stream>"},
        {"missing folder", "mixed\\nowhere\\file.txt", "<no stream>"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(read_all(dos(tree.root()) + "\\" + r.path), r.expected) << r.name;
}

TEST_F(HostTree, CreatesNewFileAsSpelledInFolderFoundIgnoringCase)
{
    // Only the folder's name has to be found ignoring case for a new file; the last component is
    // created as the caller spelled it. An existing file is found ignoring case too, so appending
    // to old.txt must grow OLD.TXT and not make a second file beside it.
    tree.make_dir("Lists");
    tree.write("Lists/OLD.TXT", "old");
    {
        // The inner block destroys the stream before the file is read back from the host side.
        host::text_stream out = host::open_text((dos(tree.root()) + "\\lists\\New.Txt").c_str(), "w");
        ASSERT_TRUE(out);
        out->write("new\n");
        EXPECT_TRUE(out->close());
    }
    EXPECT_EQ(tree.read("Lists/New.Txt"), "new\r\n");
    {
        host::text_stream out = host::open_text((dos(tree.root()) + "\\lists\\old.txt").c_str(), "a");
        ASSERT_TRUE(out);
        out->write("+\n");
        EXPECT_TRUE(out->close());
    }
    EXPECT_EQ(tree.read("Lists/OLD.TXT"), "old+\r\n");
    EXPECT_FALSE(tree.exists("Lists/old.txt"));
}

TEST_F(HostTree, DrivePrefixesNeedTheirVariable)
{
    tree.write("FILES/A.TXT", "on drive d\n");
    // The variable belongs to the whole test process, which is why it is removed at the end: a
    // later test would otherwise see drive D. The checks between are EXPECTs, which go on after a
    // failure, so the removal is still reached.
    setenv("LUMBRA_DRIVE_D", tree.root().c_str(), 1);
    unsetenv("LUMBRA_DRIVE_Q");
    // An empty value has to count as no drive at all, just like the unset Q. Otherwise E:\FILES
    // could end up being looked for from the host's root.
    setenv("LUMBRA_DRIVE_E", "", 1);
    struct row {
        const char* name;
        const char* path;
        const char* expected;
    } rows[] = {
        {"drive root and backslash", "D:\\FILES\\A.TXT", "on drive d\n"},
        {"lower-case letter", "d:\\files\\a.txt", "on drive d\n"},
        {"drive-relative", "D:FILES\\A.TXT", "on drive d\n"},
        {"drive without variable", "Q:\\FILES\\A.TXT", "<no stream>"},
        {"drive with empty variable", "E:\\FILES\\A.TXT", "<no stream>"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(read_all(r.path), r.expected) << r.name;
    EXPECT_EQ(names_in("D:\\FILES"), (std::vector<std::string>{".", "..", "A.TXT"}));
    EXPECT_TRUE(names_in("Q:\\FILES").empty());
    EXPECT_TRUE(names_in("E:").empty());
    unsetenv("LUMBRA_DRIVE_D");
    unsetenv("LUMBRA_DRIVE_E");
}

TEST_F(HostTree, TextModeReadsAndWrites)
{
    // The count of 31 ends the text after "mark" and leaves off the last CR and LF: 16 bytes of
    // lines, the Ctrl-Z, then 14 more. The literal is split because \x1a followed by "a" would be
    // read as one longer hex escape. The lone CR between "two" and "three" is dropped when read,
    // hence "twothree".
    tree.write("in.txt", std::string("one\r\ntwo\rthree\r\n\x1a" "after the mark\r\n", 31));
    EXPECT_EQ(read_all(dos(tree.path("in.txt"))), "one\ntwothree\n");
    tree.write("only-mark.txt", "\x1a");
    EXPECT_EQ(read_all(dos(tree.path("only-mark.txt"))), "");
    {
        host::text_stream out = host::open_text(dos(tree.path("out.txt")).c_str(), "w");
        ASSERT_TRUE(out);
        // Each LF becomes CR LF, also the one of the empty line, and no line end is added after
        // the final 7.
        out->print("%s\n\n%d", "line", 7);
        EXPECT_TRUE(out->close());
    }
    EXPECT_EQ(tree.read("out.txt"), "line\r\n\r\n7");
    tree.make_dir("folder");
    EXPECT_FALSE(host::open_text(dos(tree.path("folder")).c_str(), "r"));
}

TEST_F(HostTree, LineReadsComeInPiecesOfSizeLessOne)
{
    tree.write("lines.txt", "abcdefg\r\nxy\r\nlast");
    host::text_stream in = host::open_text(dos(tree.path("lines.txt")).c_str(), "r");
    ASSERT_TRUE(in);
    std::vector<std::string> pieces;
    // Five bytes hold four characters and the terminating NUL. "abcdefg" therefore comes as "abcd"
    // and "efg" with its newline, and the last line, which has no newline, still counts as a
    // piece.
    char buf[5];
    while (in->read_line(buf, sizeof buf))
        pieces.push_back(buf);
    EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efg\n", "xy\n", "last"}));
}

TEST_F(HostTree, SearchesInFoldedNameOrderAndNest)
{
    for (const char* name : {"b.txt", "AB", "A_B", "a", "C", "ab"})
        tree.write(std::string("d/") + name, "x");
    // The order shows that names are compared in lower case: "_" sorts before "b" but after "B",
    // so A_B comes before AB. Names equal after folding, AB and ab, follow in byte order, capitals
    // first.
    EXPECT_EQ(names_in(dos(tree.path("d"))),
              (std::vector<std::string>{".", "..", "a", "A_B", "AB", "ab", "b.txt", "C"}));

    // Two searches over one folder, the inner one run to its end at each
    // step of the outer one, as the walker's descent does.
    host::search_record outer;
    std::string pattern = dos(tree.path("d")) + "\\*.*";
    // Eight entries, "." and ".." among them, each with a full inner search of eight, make 64. A
    // search position shared between records would end the outer loop early or upset the count.
    int outer_steps = 0, inner_total = 0;
    for (int rc = host::find_first(pattern.c_str(), 255, outer); rc == 0; rc = host::find_next(outer)) {
        ++outer_steps;
        host::search_record inner;
        for (int rc2 = host::find_first(pattern.c_str(), 255, inner); rc2 == 0; rc2 = host::find_next(inner))
            ++inner_total;
    }
    EXPECT_EQ(outer_steps, 8);
    EXPECT_EQ(inner_total, 64);
}

TEST_F(HostTree, SearchRecordsCarryAttributesSizesAndStamps)
{
    tree.write("area/small.txt", "12345");
    tree.make_dir("area/sub");
    tree.write("area/old.txt", "");
    tree.write("area/future.txt", "");
    tree.write("area/big.bin", "");
    // Five thousand million bytes do not fit in 32 bits, so a narrower size field would show here.
    // Resizing sets the length without writing the bytes.
    std::filesystem::resize_file(tree.path("area/big.bin"), 5000000000ULL);
    tree.set_mtime("area/small.txt", test::fixture_time);
    tree.set_mtime("area/sub", test::fixture_time);
    tree.set_mtime("area/old.txt", 100);               // 1970
    tree.set_mtime("area/future.txt", 4354819200LL);  // 2108-01-01
    tree.set_mtime("area/big.bin", 946684799);         // 1999-12-31 23:59:59

    // The rows stand in search order. A date packs the years since 1980 above four bits of month
    // and five of day; a time packs hours, minutes and half seconds, so second 59 becomes 29. The
    // stamp of 1970 is raised to 1 January 1980, the first date there is, and 2108 is lowered to
    // the last one, 31 December 2107 at 23:59:58, because seven bits of year end at 127.
    struct row {
        const char* name;
        std::uint8_t attrib;
        std::int64_t size;
        std::uint16_t date, time;
    } rows[] = {
        {"big.bin", 0, 5000000000LL, (19 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {"future.txt", 0, 0, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {"old.txt", 0, 0, (1 << 5) | 1, 0},
        {"small.txt", 0, 5, (13 << 9) | (1 << 5) | 5, (14 << 11) | (7 << 5)},
        {"sub", host::attr_directory, 0, (13 << 9) | (1 << 5) | 5, (14 << 11) | (7 << 5)},
    };
    host::search_record r;
    std::size_t i = 0;
    for (int rc = host::find_first((dos(tree.path("area")) + "\\*.*").c_str(), 255, r); rc == 0;
         rc = host::find_next(r)) {
        if (r.name[0] == '.')
            continue;
        // Stops the test before an unexpected extra entry would index past the table; the count
        // after the loop catches missing ones.
        ASSERT_LT(i, std::size(rows));
        const row& e = rows[i++];
        EXPECT_STREQ(r.name, e.name);
        EXPECT_EQ(r.attrib, e.attrib) << e.name;
        if (!(r.attrib & host::attr_directory)) {
            EXPECT_EQ(r.size, e.size) << e.name;
        }
        EXPECT_EQ(r.date, e.date) << e.name;
        EXPECT_EQ(r.time, e.time) << e.name;
    }
    EXPECT_EQ(i, std::size(rows));
}

TEST_F(HostTree, PassesOverDanglingLinksAndBackslashNames)
{
    tree.write("d/real.txt", "x");
    tree.make_dir("d/folder");
    tree.symlink("real.txt", "d/link.txt");
    tree.symlink("folder", "d/linkdir");
    tree.symlink("nowhere", "d/dangling");
    // A backslash is an ordinary character in a host name, but in a DOS path it separates folders,
    // so no DOS path could name this file and the search leaves it out.
    tree.write("d/back\\slash", "x");
    EXPECT_EQ(names_in(dos(tree.path("d"))),
              (std::vector<std::string>{".", "..", "folder", "link.txt", "linkdir", "real.txt"}));

    // Even when only the kind of each entry is asked for, a link has to be followed: linkdir
    // counts as a folder because its target is one, and link.txt does not.
    host::search_record r;
    std::vector<std::string> folders;
    for (int rc = host::find_first((dos(tree.path("d")) + "\\*.*").c_str(), 255, r,
                                   host::search_detail::kind_only);
         rc == 0; rc = host::find_next(r))
        if (r.attrib & host::attr_directory)
            folders.push_back(r.name);
    EXPECT_EQ(folders, (std::vector<std::string>{".", "..", "folder", "linkdir"}));
}

TEST_F(HostTree, SeveralOutputsPublishedOrTakenBackEachOnItsOwn)
{
    // Outputs open at once each have their own hidden file: the ones
    // closed take their destinations' places, the one discarded is removed
    // and leaves its destination as it was.
    const std::vector<std::string> names = {"one.txt", "two.txt", "three.txt"};
    for (const auto& name : names)
        tree.write(name, "old " + name);
    std::vector<host::text_stream> outputs;
    for (const auto& name : names) {
        outputs.push_back(host::open_listing(dos(tree.path(name)).c_str(), false, host::wall_clock()));
        ASSERT_TRUE(outputs.back()) << name;
        outputs.back()->write("new " + name);
    }
    // The directory iterator never yields "." and "..", and no other file in this tree begins with
    // a dot, so each such name is the hidden file of an output still open.
    int hidden = 0;
    for (const auto& e : std::filesystem::directory_iterator(tree.root()))
        hidden += e.path().filename().string()[0] == '.';
    EXPECT_EQ(hidden, 3);
    EXPECT_TRUE(outputs[0]->close());
    outputs[1]->discard();
    EXPECT_TRUE(outputs[2]->close());
    // Destroys the streams before the checks, so that anything they do at the end of their lives
    // shows in the files as well.
    outputs.clear();
    EXPECT_EQ(tree.read("one.txt"), "new one.txt");
    EXPECT_EQ(tree.read("two.txt"), "old two.txt");
    EXPECT_EQ(tree.read("three.txt"), "new three.txt");
    for (const auto& e : std::filesystem::directory_iterator(tree.root()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST(HostBytes, StreamsOverStrings)
{
    host::text_stream in = host::open_text_bytes("a\r\nb\x1a" "c");
    std::string text;
    for (int c; (c = in->read_char()) >= 0;)
        text += static_cast<char>(c);
    EXPECT_EQ(text, "a\nb");
    // Ctrl-Z has to look like the ordinary end of the text: at_end is set, and no read failure is
    // reported for the byte left unread.
    EXPECT_TRUE(in->at_end());
    EXPECT_FALSE(in->read_failed());

    std::string sink;
    host::text_stream out = host::open_text_sink(&sink);
    out->write("x\ny");
    EXPECT_TRUE(out->close());
    EXPECT_EQ(sink, "x\r\ny");
}

}  // namespace
}  // namespace lumbra

namespace lumbra {
namespace {

// A file whose host read fails after its first bytes.
class failing_file final : public host::text_file {
public:
    explicit failing_file(std::string first) : first_(std::move(first)) {}
    // Closing belongs in this destructor: once the base destructor runs, virtual calls no longer
    // reach the overrides of this class.
    ~failing_file() override { close(); }

protected:
    // Hands out the prepared bytes on the first call, cut to the size asked for, and reports an
    // error with -1 on every later one. It never returns 0, so a reader cannot take the stop for a
    // normal end of file.
    long fill(char* buffer, std::size_t size) override
    {
        if (given_)
            return -1;
        given_ = true;
        std::size_t n = first_.size() < size ? first_.size() : size;
        std::memcpy(buffer, first_.data(), n);
        return static_cast<long>(n);
    }
    bool store(const char*, std::size_t) override { return false; }
    bool release(bool) override { return true; }

private:
    std::string first_;
    bool given_ = false;
};

TEST(HostBytes, LineCutShortByAReadErrorIsNoLine)
{
    failing_file f("whole line\r\npart of a li");
    char buf[64];
    EXPECT_EQ(f.read_line(buf, sizeof buf), 11u);
    EXPECT_STREQ(buf, "whole line\n");
    // The bytes "part of a li" had arrived before the error, yet they must not be passed on as a
    // last line: the result is 0 and the buffer is emptied.
    EXPECT_EQ(f.read_line(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(f.read_failed());
}

TEST_F(HostTree, FolderOpensNamesHoldingSeparatorsBelowItself)
{
    tree.write("area/ctl/ACC", "below\n");
    tree.write("area/info/d", "absolute-looking\n");
    auto folder = host::open_folder(dos(tree.path("area")).c_str());
    ASSERT_TRUE(folder);
    // A leading separator does not make the name absolute. "\info\d" is looked up as info\d below
    // the opened folder, and case is ignored in each component there too.
    struct row {
        const char* name;
        const char* expected;
    } rows[] = {
        {"ctl\\acc", "below\n"},
        {"ctl/ACC", "below\n"},
        {"\\info\\d", "absolute-looking\n"},
        {"/info/d", "absolute-looking\n"},
        {"ctl\\none", "<no stream>"},
    };
    for (const auto& r : rows) {
        host::text_stream in = folder->open_text(r.name);
        std::string text = "<no stream>";
        if (in) {
            text.clear();
            for (int c; (c = in->read_char()) >= 0;)
                text += static_cast<char>(c);
        }
        EXPECT_EQ(text, r.expected) << r.name;
    }
}

}  // namespace
}  // namespace lumbra
