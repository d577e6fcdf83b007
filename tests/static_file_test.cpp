// The board's static file: the WAFFLE lookup, the setting lines with their
// keys, colons and blanks, which line wins, and the values that do not fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "config/static_file.h"
#include "console/host.h"
#include "run/settings.h"
#include "support/expected.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using namespace std::string_literals;

using test::captured_as_is;
using test::outcome;

// Sets WAFFLE (or takes it away) for the life of the object, and puts the
// old value back afterwards.
class waffle_variable {
public:
    explicit waffle_variable(const std::optional<std::string>& value)
    {
        if (const char* old = std::getenv("WAFFLE"))
            old_ = old;
        if (value)
            setenv("WAFFLE", value->c_str(), 1);
        else
            unsetenv("WAFFLE");
    }
    ~waffle_variable()
    {
        if (old_)
            setenv("WAFFLE", old_->c_str(), 1);
        else
            unsetenv("WAFFLE");
    }

private:
    std::optional<std::string> old_;
};

std::string backslashed(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

const std::string no_root_hint =
    " (try using /dir=<files directory> to specify directory,\n or put the files: entry in your static file)\n";

TEST(StaticLines, SettingLines)
{
    struct row {
        const char* name;
        std::string bytes;
        std::string root_before;  // non-empty: a root given by "dir="
        std::string start_dir;    // "" with root_found false when no root
        std::string access_file = "@access";
        std::string desc_file = "@files";
    };
    const std::string x254(254, 'x');
    const row rows[] = {
        {"files", "files: d:\\bbs\\files\r\n", "", "d:\\bbs\\files"},
        {"the three keys",
         "# board\r\nFILES : d:\\bbs\\files   (the download areas)\r\nfileinfo:files.bbs\r\nfileacc:acc.bbs\r\n", "",
         "d:\\bbs\\files", "acc.bbs", "files.bbs"},
        {"capitals and mixed case", "FileAcc:X\nFILEINFO:Y\nFiLeS:Z\n", "", "Z", "X", "Y"},
        {"value kept as written", "files:C:/Bbs/Files\n", "", "C:/Bbs/Files"},
        {"value at the end without line end", "files:/a", "", "/a"},
        {"key followed by more letters", "filesdir: /a\nfileaccess: b\nfileinfos: c\n", "", ""},
        {"equals instead of colon", "files= /a\nfileacc=b\n", "", ""},
        {"blank before the colon", "files :/a\nfileacc\t: b\n", "", "/a", "b"},
        {"indented key", " files: /a\n\tfileacc: b\n", "", ""},
        {"key alone", "files\nfileacc\nfileinfo", "", ""},
        {"empty values ignored", "files:\nfiles:   \t\nfiles: /b\nfiles: /c\n", "", "/b"},
        {"first files wins", "files: /a\nfiles: /b\n", "", "/a"},
        {"last fileacc and fileinfo win", "fileacc:one\nfileinfo:i1\nfileacc:two\nfileinfo:i2\n", "", "", "two", "i2"},
        {"empty fileacc keeps the earlier", "fileacc:a\nfileacc:\nfileinfo:b\nfileinfo: \n", "", "", "a", "b"},
        {"no colon keeps the name", "fileacc x\n", "", ""},
        {"root given: files ignored", "files: /a\nfileacc: b\n", "/given", "/given", "b"},
        {"blanks are codes 1-32 and 128-255",
         "files\x01\x80:\xFF\x20\x7F/a\x80" "b\nfileacc:\x1f\xfe" "acc\x81x\nfileinfo: inf\x7f\x01y\n"s, "",
         "\x7F/a", "acc", "inf\x7f"},
        {"value cut at a blank or tab", "files: /a b\nfileacc: c\td\n", "", "/a", "c"},
        {"a key beginning the second piece", x254 + "files:/p\n", "", "/p"},
        {"a key across the pieces", std::string(253, 'x') + "files:/p\n", "", ""},
        {"a piece cuts the value", "fileacc:" + std::string(243, ' ') + "abcdef\n", "", "", "abc"},
        {"text after the end mark", "fileacc:a\x1a\nfileacc:b\n", "", "", "a"},
    };
    for (const row& r : rows) {
        reset_run_settings();
        run_settings.start_dir.assign(r.root_before);
        bool found = !r.root_before.empty();
        outcome o = captured_as_is([&] {
            host::text_stream stream = host::open_text_bytes(r.bytes);
            read_static_lines(*stream, run_settings.start_dir, found);
        });
        EXPECT_EQ(o.status, -1) << r.name;
        EXPECT_EQ(o.err, "") << r.name;
        EXPECT_EQ(o.status_text + o.out, "") << r.name;
        EXPECT_EQ(found, !r.start_dir.empty()) << r.name;
        EXPECT_EQ(std::string(run_settings.start_dir.c_str()), r.start_dir) << r.name;
        EXPECT_EQ(std::string(run_settings.access_file.c_str()), r.access_file) << r.name;
        EXPECT_EQ(std::string(run_settings.desc_file.c_str()), r.desc_file) << r.name;
    }
}

TEST(StaticLines, ValuesLongerThanTheirFieldsAreRefused)
{
    struct row {
        const char* name;
        std::string bytes;
        int status;
        std::string err;
    };
    const row rows[] = {
        {"files of 79", "files:" + std::string(79, 'a') + "\n", -1, ""},
        {"files of 80", "files:" + std::string(80, 'a') + "\n", 1,
         "Value of 'files' in the static file is too long (at most 79 characters)\n"},
        {"fileacc of 15", "fileacc:" + std::string(15, 'a') + "\n", -1, ""},
        {"fileacc of 16", "fileacc:" + std::string(16, 'a') + "\n", 1,
         "Value of 'fileacc' in the static file is too long (at most 15 characters)\n"},
        {"fileinfo of 14", "fileinfo:" + std::string(14, 'a') + "\n", -1, ""},
        {"fileinfo of 15", "fileinfo:" + std::string(15, 'a') + "\n", 1,
         "Value of 'fileinfo' in the static file is too long (at most 14 characters)\n"},
        {"ignored files line is not checked", "files:/a\nfiles:" + std::string(80, 'a') + "\n", -1, ""},
    };
    for (const row& r : rows) {
        reset_run_settings();
        bool found = false;
        outcome o = captured_as_is([&] {
            host::text_stream stream = host::open_text_bytes(r.bytes);
            read_static_lines(*stream, run_settings.start_dir, found);
        });
        EXPECT_EQ(o.status, r.status) << r.name;
        EXPECT_EQ(o.err, r.err) << r.name;
        EXPECT_EQ(o.out, "") << r.name;
    }
}

TEST(StaticFile, WaffleLookupAndItsMessages)
{
    test::temp_tree tree;
    tree.write("static", "fileacc: acc\r\nfiles: /srv/area\r\n");
    tree.write("no-root", "# nothing here\r\nfiles:\r\nfileinfo: info\r\n");
    tree.make_dir("folder");
    // A path of 255 characters in all.
    std::string long_name = "w" + std::string(255 - tree.root().size() - 2, 'l');
    tree.write(long_name, "files: /long\r\n");
    struct row {
        const char* name;
        std::optional<std::string> waffle;
        std::string dir;  // the root given by "dir="
        int status;
        std::string err, start_dir, access_file = "@access", desc_file = "@files";
    };
    const row rows[] = {
        {"root from the static file", tree.path("static"), "", -1, "", "/srv/area", "acc"},
        {"root given, static file still read", tree.path("static"), "d:\\given", -1, "", "d:\\given", "acc"},
        {"root given, no files line needed", tree.path("no-root"), "d:\\given", -1, "", "d:\\given", "@access",
         "info"},
        {"path of 255 characters", tree.path(long_name), "", -1, "", "/long"},
        {"undefined", std::nullopt, "", 1, "WAFFLE enviroment variable undefined.\n", ""},
        {"undefined with a root given", std::nullopt, "d:\\given", 1, "WAFFLE enviroment variable undefined.\n",
         "d:\\given"},
        {"empty", "", "", 1, "Could not open static file ''.\n", ""},
        {"missing file shown with backslashes", tree.path("nope"), "", 1,
         "Could not open static file '" + backslashed(tree.path("nope")) + "'.\n", ""},
        {"missing file with a root given", tree.path("nope"), "d:\\given", 1,
         "Could not open static file '" + backslashed(tree.path("nope")) + "'.\n", "d:\\given"},
        {"drive without a folder", "c:/waffle/static", "", 1,
         "Could not open static file 'c:\\waffle\\static'.\n", ""},
        {"a folder", tree.path("folder"), "", 1,
         "Could not open static file '" + backslashed(tree.path("folder")) + "'.\n", ""},
        {"no root, shown as typed", tree.path("no-root"), "", 1,
         "Could not find 'files:' setting in static file '" + tree.path("no-root") + "'.\n" + no_root_hint, "",
         "@access", "info"},
        {"path of 256 characters", tree.path(long_name + "x"), "", 1,
         "Value of WAFFLE is too long (at most 255 characters)\n", ""},
    };
    for (const row& r : rows) {
        reset_run_settings();
        run_settings.start_dir.assign(r.dir);
        waffle_variable waffle(r.waffle);
        outcome o = captured_as_is([&] { read_static_file(run_settings.start_dir); });
        EXPECT_EQ(o.status, r.status) << r.name;
        EXPECT_EQ(o.err, r.err) << r.name;
        EXPECT_EQ(o.out, "") << r.name;
        EXPECT_EQ(o.status_text, "") << r.name;
        EXPECT_EQ(std::string(run_settings.start_dir.c_str()), r.start_dir) << r.name;
        EXPECT_EQ(std::string(run_settings.access_file.c_str()), r.access_file) << r.name;
        EXPECT_EQ(std::string(run_settings.desc_file.c_str()), r.desc_file) << r.name;
    }
}

TEST(StaticFile, FreeMemoryNotesInDebugMode)
{
    test::temp_tree tree;
    tree.write("static", "files: /srv/area\r\n");
    struct row {
        const char* name;
        std::optional<std::string> waffle;
        int status;
        const char* status_text;
    };
    const row rows[] = {
        {"before and after reading", tree.path("static"), -1, "^\\(core:[0-9]+\\) \\(core:[0-9]+\\) $"},
        {"before a failure only", std::nullopt, 1, "^\\(core:[0-9]+\\) $"},
    };
    for (const row& r : rows) {
        reset_run_settings();
        run_settings.debug_mode = 1;
        waffle_variable waffle(r.waffle);
        outcome o = captured_as_is([&] { read_static_file(run_settings.start_dir); });
        EXPECT_EQ(o.status, r.status) << r.name;
        EXPECT_TRUE(std::regex_match(o.status_text, std::regex(r.status_text))) << r.name << ": " << o.status_text;
    }
}

}  // namespace
}  // namespace lumbra
