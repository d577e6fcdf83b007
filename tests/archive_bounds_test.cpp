// The work one upload may cost to give its FILE_ID.DIZ: uploads that unpack
// to far more than they hold, or claim far more memory than they need, run
// as the program on a real tree, within an address space of 64 MiB and a
// minute of processor time. The bombs are made by tests/support/bombs.py
// and archives.py, the real 7z uploads by Debian's 7-Zip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/listing_lines.h"
#include "support/process.h"
#include "support/sanitizers.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::file_line;
using test::heading;
using test::run_result;
using test::temp_tree;

const std::string diz = "A hostile upload";

std::string lower(std::string name)
{
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Runs a maker of tests/support with its words; the test fails when it does.
void make(const std::string& script, const std::string& words)
{
    const std::string command = "python3 '" + std::string(LUMBRA2_SOURCE_DIR) + "/tests/support/" + script + "' " + words;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string seven_zip_program()
{
    for (const char* p : {"/usr/bin/7zz", "/usr/bin/7z"})
        if (std::system((std::string("test -x ") + p).c_str()) == 0)
            return p;
    return "";
}

class ArchiveBounds : public ::testing::Test {
protected:
    std::string area() const { return tree.path("area"); }
    std::string out_file() const { return tree.path("out.txt"); }

    // One upload of the folder as the listing shows it: its line, with the
    // description when it gives one.
    struct upload {
        std::string file;
        bool described;
    };

    // Lists the folder with /diz, once at its turn and once with threads
    // reading ahead, and checks every channel and the listing whole.
    void expect_listing(std::vector<upload> uploads)
    {
        tree.write("static", "files: " + area() + "\r\n");
        tree.write("area/@access", "/access=1\r\n");
        tree.set_all_mtimes(test::fixture_time);
        std::sort(uploads.begin(), uploads.end(),
                  [](const upload& a, const upload& b) { return lower(a.file) < lower(b.file); });
        std::string expected = heading(area());
        for (const upload& u : uploads)
            expected += file_line(lower(u.file), static_cast<long long>(tree.read("area/" + u.file).size()),
                                  u.described ? diz : "");

        test::run_options options;
        options.env.push_back("WAFFLE=" + tree.path("static"));
        // Flat memory: far below what any of them claims or unpacks to.
        if (!test::address_sanitizer)
            options.memory_limit = 64UL << 20;
        // A bomb that is decoded takes minutes; the bound takes no time.
        options.cpu_seconds_limit = 60;
        run_result r = test::run_lumbra2_both({"/dest=" + out_file(), "/diz"}, tree.root(), options, out_file());
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(test::fixed_timing(r.out),
                  test::banner +
                      "Screen output Direct  Bold text Yes  File times No  List dirs Yes\nHidden files No  Hidden "
                      "dirs No  Passworded dirs No  Banner files No\nAccess<=1  Privilege<=0\nDIZ Yes\nAccess file "
                      "@access  Descriptions file @files\nScanning from " +
                      area() + "   Destination file " + out_file() + "\n\n" + area() +
                      "  access=1, '@files' not found, done\n\nLumbra done, took T seconds.\n");
        EXPECT_EQ(test::without_date_line(tree.read("out.txt")), "<date line>" + expected);
    }

    temp_tree tree;
};

TEST_F(ArchiveBounds, BombsGiveNoDescriptionAtOnce)
{
    struct row {
        const char* script;
        const char* kind;
        const char* argument;
        const char* file;
        bool described;
    } rows[] = {
        // 7z: what comes before it in its block counts, what lies in a block
        // of its own does not.
        {"bombs.py", "7z-zeros", "262144", "ZEROS.7Z", false},     // 256 GiB of zeros first
        {"bombs.py", "7z-zeros-late", "262144", "LATE.7Z", true},  // the same in a block before it
        {"bombs.py", "7z-lzma-zeros", "63", "EDGE63.7Z", true},
        {"bombs.py", "7z-lzma-zeros", "65", "EDGE65.7Z", false},
        // 7z: a link's target is read as the reader passes it.
        {"bombs.py", "7z-link-zeros", "262144", "LINK.7Z", false},
        {"bombs.py", "7z-link-zeros", "16", "LINK16.7Z", true},
        // 7z: what its coders claim, whatever they need.
        {"bombs.py", "7z-claims", "lzma2", "LZMA2.7Z", false},
        {"bombs.py", "7z-claims", "lzma", "LZMA.7Z", false},
        {"bombs.py", "7z-claims", "ppmd", "PPMD.7Z", false},
        {"bombs.py", "7z-header-claims", "", "HEADER.7Z", false},
        // A solid RAR: the members before it are decoded with it.
        {"bombs.py", "rar-solid", "63", "SOLID63.RAR", true},
        {"bombs.py", "rar-solid", "65", "SOLID65.RAR", false},
        {"bombs.py", "rar5-solid", "1", "SOLID1.RAR", true},
        {"bombs.py", "rar5-solid", "65", "SOLID5.RAR", false},
        // RAR 5: a dictionary it claims (libarchive refuses past 64 MiB).
        {"bombs.py", "rar5", "", "RAR5.RAR", true},
        {"bombs.py", "rar5-claims", "", "CLAIMS.RAR", false},
        // ZIP: a method's claim, a deflate bomb, a size that lies.
        {"bombs.py", "zip-lzma", "", "LZMA.ZIP", true},
        {"bombs.py", "zip-lzma-claims", "", "CLAIMS.ZIP", false},
        {"archives.py", "zip-bomb", "", "BOMB.ZIP", false},
        {"archives.py", "zip-claims-4g", "", "SIZE.ZIP", false},
        // LHA and RAR: a size that lies.
        {"bombs.py", "lzh-claims-4g", "", "SIZE.LZH", false},
        {"archives.py", "rar-claims-4g", "", "SIZE.RAR", false},
    };
    tree.make_dir("area");
    std::vector<upload> uploads;
    for (const row& r : rows) {
        make(r.script, std::string(r.kind) + " '" + tree.path(std::string("area/") + r.file) + "' " + r.argument);
        uploads.push_back({r.file, r.described});
    }
    // A folder of fifty small ones, each 4 GiB of zeros before its DIZ.
    make("bombs.py", "7z-zeros '" + tree.path("area/FIFTY00.7Z") + "' 4096");
    uploads.push_back({"FIFTY00.7Z", false});
    const std::string bytes = tree.read("area/FIFTY00.7Z");
    for (int i = 1; i < 50; ++i) {
        const std::string name = std::string("FIFTY") + char('0' + i / 10) + char('0' + i % 10) + ".7Z";
        tree.write("area/" + name, bytes);
        uploads.push_back({name, false});
    }
    expect_listing(uploads);
}

TEST_F(ArchiveBounds, UploadsMadeBySevenZip)
{
    const std::string program = seven_zip_program();
    if (program.empty())
        GTEST_SKIP() << "no 7zz to make 7z uploads with (Debian package 7zip)";
    // Each upload of a folder of its own: FILE_ID.DIZ, after A.BIN where
    // there is one, which is that many MiB of zeros; small dictionaries, so
    // that what the bound lets through fits the address space.
    struct row {
        const char* file;
        int zeros_mib;
        const char* switches;
        bool described;
    } rows[] = {
        {"PLAIN.7Z", 0, "", true},                               // header packed with LZMA
        {"SOLID.7Z", 32, "-mx=1 -ms=1g -mqs=off", true},         // 32 MiB before it in its block
        {"HUGE.7Z", 200, "-mx=1 -ms=1g -mqs=off", false},        // 200 MiB before it
        {"APART.7Z", 200, "-mx=1 -ms=off", true},                // a block of its own
        {"BCJ2.7Z", 1, "-mx=1 -ms=1g -mqs=off -mf=BCJ2", true},  // four coders in one block
    };
    std::vector<upload> uploads;
    for (const row& r : rows) {
        const std::string folder = std::string("members-") + r.file;
        tree.make_dir(folder);
        tree.write(folder + "/FILE_ID.DIZ", diz + "\r\nwith a second line\r\n");
        std::string names = "FILE_ID.DIZ";
        if (r.zeros_mib) {
            tree.write(folder + "/A.BIN", "");
            ASSERT_EQ(::truncate(tree.path(folder + "/A.BIN").c_str(), off_t{r.zeros_mib} << 20), 0);
            names = "A.BIN FILE_ID.DIZ";
        }
        const std::string command = "cd '" + tree.path(folder) + "' && " + program + " a -bd -bso0 " + r.switches +
                                    " '" + tree.path(std::string("area/") + r.file) + "' " + names;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        uploads.push_back({r.file, r.described});
    }
    // A real one whose dictionary is said to be 4 GiB: its header unpacked
    // by -mhc=off, its coder's property byte changed.
    const std::string folder = "members-CLAIMS.7Z";
    tree.make_dir(folder);
    tree.write(folder + "/FILE_ID.DIZ", diz + "\r\n");
    const std::string command = "cd '" + tree.path(folder) + "' && " + program +
                                " a -bd -bso0 -m0=LZMA2 -mhc=off '" + tree.path("plain.7z") + "' FILE_ID.DIZ";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    make("bombs.py", "7z-repack '" + tree.path("area/CLAIMS.7Z") + "' '" + tree.path("plain.7z") + "'");
    uploads.push_back({"CLAIMS.7Z", false});
    expect_listing(uploads);
}

}  // namespace
}  // namespace lumbra
