// The quiet run of a scheduled job: nothing on standard output or the
// terminal; the console text comes out on standard error, in order and
// without colour, only in front of an error's text or when the run fails.
// Each case runs the program with a terminal, so that nothing written
// there goes unseen.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>

#include <functional>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::banner;
using test::fixed_timing;
using test::run_result;
using test::temp_tree;

// Sets up a small tree under `area` for runs of the lumbra2 program and builds the console text
// those runs should give. The expected text is put together from the same paths and access
// settings that SetUp writes, so the tree and the text builders have to change together. The table
// test rebuilds the tree for each row, lets the row alter it, runs the program, and compares exit
// status, signal and the three output channels. The other two tests run the program without the
// terminal option, once for an unlisted root and once with and without the quiet word.
class QuietRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests pass this file's path in WAFFLE, and its `files:` line gives the root that the
        // expected text shows being scanned.
        tree.write("static", "files: " + tree.path("area") + "\r\n");
        // The root sets both values, so its console line shows access=1 and priv=0. The games
        // folder below sets only access and has no @files, which is why games_line() differs from
        // root_line().
        tree.write("area/@access", "/access=1 /priv=0\r\n");
        tree.write("area/@files", "README.TXT  Read this first\r\n");
        tree.write("area/README.TXT", "hello\r\n");
        tree.write("area/games/@access", "/access=1\r\n");
        tree.write("area/games/TETRIS.ZIP", std::string(1234, 'x'));
        // Comes after all the fixture's writes, because a later write would give its file a new
        // time. What a row writes afterwards is not covered.
        tree.set_all_mtimes(test::fixture_time);
    }

    std::string area() const { return tree.path("area"); }
    // Lies beside `area`, not in it, so that a listing left by one run is not among the files the
    // next run walks.
    std::string listing() const { return tree.path("list.txt"); }

    // The console text up to the walk, for the given summary line 4 and
    // destination.
    std::string start(const std::string& files_line, const std::string& dest) const
    {
        // Passing files_line and dest lets a row show an extra advert file or another destination.
        // The text ends in an empty line, so the first folder's line can be appended directly.
        return banner +
               "Screen output Direct  Bold text Yes  File times No  List dirs Yes\n"
               "Hidden files No  Hidden dirs No  Passworded dirs No  Banner files No\n"
               "Access<=1  Privilege<=0\n" +
               files_line + "\nScanning from " + area() + "   Destination file " + dest + "\n\n";
    }
    std::string start() const { return start("Access file @access  Descriptions file @files", listing()); }
    // Folders enough for a console text of some hundred kilobytes.
    static constexpr int many_folders = 3000;
    // Pads to four digits so that text order is number order: 999 gives f0999, which sorts before
    // f1000. many_lines() relies on this, since it expects the folders in counting order.
    static std::string numbered(int i)
    {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        return name;
    }
    // Must match the folders that the row with many folders makes: same count, same names, an
    // access file and no @files. Each line has 49 characters besides the path of `area`, so 3000
    // lines come to more than 147,000 bytes.
    std::string many_lines() const
    {
        std::string lines;
        for (int i = 0; i < many_folders; ++i)
            lines += area() + "/games/" + numbered(i) + "  access=1, '@files' not found, done\n";
        return lines;
    }
    std::string root_line() const { return area() + "  access=1, priv=0, done\n"; }
    std::string games_line() const { return area() + "/games  access=1, '@files' not found, done\n"; }

    temp_tree tree;
};

TEST_F(QuietRun, ConsoleTextOnlyBeforeAnErrorOrWhenTheRunFails)
{
    const std::string fifo = "area/games/@access";
    // Waits until the walk reads the games' access file, a FIFO, sends the
    // signal and keeps the reader waiting until the program has gone.
    auto signal_in_walk = [&](int sig) {
        // The returned function runs long after signal_in_walk has returned, so it holds its own
        // copy of sig, which was only a parameter. The inner function copies path and sig for the
        // same reason.
        return [this, fifo, sig](test::run_options& o) {
            tree.write("area/games/@access", "");
            std::string path = tree.path(fifo);
            // SetUp has already put a regular file here, and a FIFO cannot be made under a name
            // that exists.
            std::remove(path.c_str());
            test::make_fifo(path);
            o.while_running = [path, sig](int pid) {
                int writer = test::hold_fifo_writer(path);
                test::end_by_signal(pid, sig);
                // Closed only after the signal has done its work. With the last writer gone the
                // reader would see end of file, and the walk could go on past the point where
                // cut_in_walk ends.
                test::close_fd(writer);
            };
        };
    };
    const std::string version = std::string("lumbra2 ") + LUMBRA2_VERSION + "\n";
    // Has no line end, because the error's text follows on the same line. In a quiet run both
    // parts reach standard error; in the run that is not quiet this part is expected on the
    // terminal and only the error on standard error.
    const std::string reading = "Configuration file '" + tree.path("run.cfg") + "': ";
    // Stops after the games path and two spaces: the walk has named the folder but not yet learnt
    // its access. Rows that get further append the rest of the line.
    const std::string cut_in_walk = start() + root_line() + area() + "/games  ";
    struct row {
        const char* name;
        std::vector<std::string> words;
        // Changes the fresh tree or the options just before the run; empty when a row needs
        // neither.
        std::function<void(test::run_options&)> surroundings;
        // A run ended by a signal is expected as status -1 with the signal's number, a normal exit
        // as its status with signal 0.
        int status, signal;
        std::string out, err;
        // Last and with a default, so that only the row expecting text on the terminal has to give
        // it.
        std::string terminal = "";
    } rows[] = {
        {"success", {"--quiet"}, {}, 0, 0, "", ""},
        {"success, the word last and in capitals", {"/time", "/-QUIET"}, {}, 0, 0, "", ""},
        {"a warning: the text so far before it, the rest dropped",
         {"--quiet", "/advert=missing.txt"},
         {},
         0,
         0,
         "",
         start("Access file @access  Descriptions file @files  Advert file missing.txt", listing()) +
             "Could not open advert file 'missing.txt'.\n"},
        {"the word in a configuration file, quiet from the command line",
         {"--quiet", "/config=" + tree.path("run.cfg")},
         [this](test::run_options&) { tree.write("run.cfg", "/time\r\n--quiet\r\n"); },
         1,
         0,
         "",
         banner + reading + "Bad argument: --quiet\n"},
        {"the word in a configuration file alone does not make the run quiet",
         {"/config=" + tree.path("run.cfg")},
         [this](test::run_options&) { tree.write("run.cfg", "-quiet\r\n"); },
         1,
         0,
         banner,
         "Bad argument: -quiet\n",
         reading},
        {"a failure in the walk",
         {"--quiet"},
         [this](test::run_options&) { tree.symlink("/proc/self/mem", "area/games/@files"); },
         1,
         0,
         "",
         cut_in_walk + "access=1, Could not read file '" + test::dos_path(area()) + "\\games\\@files'\n"},
        {"a failure after the walk",
         {"--quiet", "/dest=/dev/full"},
         {},
         1,
         0,
         "",
         start("Access file @access  Descriptions file @files", "/dev/full") + root_line() + games_line() +
             "Could not write destination file '\\dev\\full'\n"},
        {"a failure after a walk of many folders: all of its console text",
         {"--quiet", "/dest=/dev/full"},
         [this](test::run_options&) {
             for (int i = 0; i < many_folders; ++i)
                 tree.write("area/games/" + numbered(i) + "/@access", "/access=1\r\n");
         },
         1,
         0,
         "",
         start("Access file @access  Descriptions file @files", "/dev/full") + root_line() + games_line() +
             many_lines() + "Could not write destination file '\\dev\\full'\n"},
        {"SIGTERM in the walk", {"--quiet"}, signal_in_walk(SIGTERM), -1, SIGTERM, "", cut_in_walk},
        {"SIGHUP in the walk", {"--quiet"}, signal_in_walk(SIGHUP), -1, SIGHUP, "", cut_in_walk},
        {"SIGUSR1 in the walk", {"--quiet"}, signal_in_walk(SIGUSR1), -1, SIGUSR1, "", cut_in_walk},
        {"a crash: a stack overflow as the listing is made",
         {"--quiet"},
         [](test::run_options& o) { o.env = test::with_fault("fchmod", "stack"); },
         -1,
         SIGSEGV,
         "",
         start()},
        {"Ctrl-Break in the walk: status 0, and its text on standard error after the kept text",
         {"--quiet"},
         signal_in_walk(SIGINT),
         0,
         0,
         "",
         cut_in_walk + " \nCancelled.\n"},
        {"a root without an access file: the kept text and a warning after the closing message",
         {"--quiet"},
         [this](test::run_options&) { std::remove(tree.path("area/@access").c_str()); },
         0,
         0,
         "",
         start() + area() + "  skipping ['@access' not found]\n\nLumbra done, took T seconds.\n"
                           "Warning: no directory was listed\n"},
        {"a root that refuses the caller: the same",
         {"--quiet"},
         [this](test::run_options&) { tree.write("area/@access", "/access=9\r\n"); },
         0,
         0,
         "",
         start() + area() + "  skipping [access too high]\n\nLumbra done, took T seconds.\n"
                           "Warning: no directory was listed\n"},
        {"a root listed without a section, a quiet night under /new: no warning",
         {"--quiet", "/new=1"},
         {},
         0,
         0,
         "",
         ""},
        {"/h: the help text on standard output", {"--quiet", "/h"}, {}, 0, 0, test::help_text, ""},
        {"--help: its longer text the same way", {"--help", "--quiet"}, {}, 0, 0, test::long_help_text, ""},
        {"--version: the version on standard output", {"--quiet", "--version"}, {}, 0, 0, version, ""},
    };
    for (const auto& row : rows) {
        // The framework calls SetUp once for the whole test, but each row needs the tree anew
        // after the clear() that ends the row before.
        SetUp();
        tree.write("run.cfg", "");
        test::run_options options;
        options.cwd = tree.root();
        options.terminal = true;
        if (row.surroundings)
            row.surroundings(options);
        // Added after surroundings has run, because a row may assign the whole environment, as the
        // stack overflow row does, and would otherwise lose WAFFLE.
        options.env.push_back("WAFFLE=" + tree.path("static"));
        // The common destination goes first, so a row's own /dest=/dev/full comes later on the
        // command line and is the one expected to count.
        std::vector<std::string> words = {"/dest=" + listing()};
        words.insert(words.end(), row.words.begin(), row.words.end());
        run_result r = test::run_lumbra2_with(words, tree.root(), options);
        EXPECT_EQ(r.status, row.status) << row.name;
        EXPECT_EQ(r.signal, row.signal) << row.name;
        EXPECT_EQ(r.out, row.out) << row.name;
        // The closing message gives the seconds taken, which vary; the rows expect T in their
        // place.
        EXPECT_EQ(fixed_timing(r.err), row.err) << row.name;
        EXPECT_EQ(r.terminal, row.terminal) << row.name;
        // Takes away what the row added, such as a FIFO in place of the games' access file, where
        // the next SetUp's write could wait for a reader.
        tree.clear();
    }
}

// The counterpart of the table's row without an access file: the same text, but on standard
// output, and without the warning that the quiet run adds on standard error.
TEST_F(QuietRun, AnUnlistedRootWithoutTheWordShowsOnlyItsReason)
{
    std::remove(tree.path("area/@access").c_str());
    run_result r = test::run_lumbra2({"/dest=" + listing()}, tree.root(), {"WAFFLE=" + tree.path("static")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fixed_timing(r.out),
              start() + area() + "  skipping ['@access' not found]\n\nLumbra done, took T seconds.\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(QuietRun, TheListingIsWrittenAsWithoutTheWord)
{
    run_result loud = test::run_lumbra2({"/dest=" + listing()}, tree.root(), {"WAFFLE=" + tree.path("static")});
    // Read before the second run, which writes to the same path. Sharing the path also keeps the
    // two command lines alike but for the quiet word.
    std::string expected = tree.read("list.txt");
    run_result quiet =
        test::run_lumbra2({"--quiet", "/dest=" + listing()}, tree.root(), {"WAFFLE=" + tree.path("static")});
    EXPECT_EQ(loud.status, 0);
    EXPECT_EQ(quiet.status, 0);
    // The joined text is empty only if both channels are, so one check covers the two.
    EXPECT_EQ(quiet.out + quiet.err, "");
    // The date line is left out on both sides, as it may differ between two runs.
    EXPECT_EQ(test::without_date_line(tree.read("list.txt")), test::without_date_line(expected));
}

}  // namespace
}  // namespace lumbra
