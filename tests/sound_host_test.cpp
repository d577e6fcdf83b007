// The run on a real host, from cron and from a shell: faults of its
// surroundings (closed descriptors, closed and non-blocking pipes, a full
// device, a missing root, unreadable files, hostile names) provoked for
// real, and after each one the listing is checked byte for byte: the
// previous one untouched, or the whole new one, never a cut one, and no
// hidden file left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/listing_lines.h"
#include "support/process.h"
#include "support/sanitizers.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::banner;
using test::dir_line;
using test::file_line;
using test::heading;
using test::hidden_files_below;
using test::summary_lines;
using test::dos_path;
using test::fixed_timing;
using test::run_result;
using test::without_date_line;

const std::string old_listing = "OLD LISTING\r\n";

class SoundHost : public ::testing::Test {
protected:
    void SetUp() override { make_tree(); }

    void make_tree()
    {
        std::filesystem::remove_all(tree.path("area"));
        std::filesystem::remove_all(tree.path("out"));
        tree.write("static", "files: " + area() + "\r\n");
        tree.write("area/@access", "/access=1\r\n");
        tree.write("area/@files", "readme.txt  Read this first\r\n");
        tree.write("area/readme.txt", "hello");
        tree.write("area/games/@access", "/access=1\r\n");
        tree.write("area/games/pong.zip", "pp");
        tree.write("out/list.txt", old_listing);
    }

    std::string area() const { return tree.path("area"); }
    std::string listing_file() const { return tree.path("out/list.txt"); }

    run_result run(const std::vector<std::string>& words, test::run_options options = {})
    {
        options.env.push_back("WAFFLE=" + tree.path("static"));
        run_result r = test::run_lumbra2_with(words, tree.root(), std::move(options));
        r.out = fixed_timing(r.out);
        return r;
    }

    std::string console_start(const std::string& settings, const std::string& root, const std::string& dest) const
    {
        return banner + settings + "Scanning from " + root + "   Destination file " + dest + "\n\n";
    }

    std::string console(const std::string& walk, const std::string& settings = summary_lines()) const
    {
        return console_start(settings, area(), listing_file()) + walk + "\nLumbra done, took T seconds.\n";
    }

    std::string walk() const
    {
        return area() + "  access=1, done\n" + area() + "/games  access=1, '@files' not found, done\n";
    }

    std::string sections() const
    {
        return heading(area()) + dir_line("games") + file_line("readme.txt", 5, "Read this first") +
               heading(area() + "/games") + file_line("pong.zip", 2);
    }

    test::temp_tree tree;
};

// ---- The fault table ----------------------------------------------------------

TEST_F(SoundHost, FaultsOfTheSurroundingsNeverCostTheListing)
{
    const std::string a = area();
    const std::string unchanged = "<unchanged>";
    // Enough skipped folders that the console text is more than a pipe holds.
    const int many = 2000;
    std::string many_walk, many_lines;
    for (int i = 1; i <= many; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "folder%06d", i);
        many_walk += a + "/" + name + "  skipping ['@access' not found]\n";
        many_lines += dir_line(name);
    }
    struct row {
        const char* name;
        std::function<void()> setup;
        std::vector<std::string> words;  // after "/dest=" and the listing
        std::function<void(test::run_options&)> surroundings;
        int status;
        std::string err;
        std::string out;      // standard output, timing fixed
        std::string listing;  // the listing as left, date line put aside; or unchanged
        std::string dest = "out/list.txt";
    } rows[] = {
        {"standard input closed", [] {}, {}, [](auto& o) { o.closed = {0}; }, 0, "", console(walk()),
         "<date line>" + sections()},
        // A message on standard error makes the run write out what its
        // console holds: none of it may land in the listing.
        {"standard output closed", [] {}, {"/advert=missing.txt"}, [](auto& o) { o.closed = {1}; }, 0,
         "Could not open advert file 'missing.txt'.\n", "", "<date line>" + sections()},
        {"standard error closed", [] {}, {}, [](auto& o) { o.closed = {2}; }, 0, "", console(walk()),
         "<date line>" + sections()},
        {"standard output a closed pipe", [] {}, {}, [](auto& o) { o.out_reader_closed = true; }, 1,
         "Could not write console output\n", "", "<date line>" + sections()},
        {"standard output a full device", [] {}, {}, [](auto& o) { o.out_file = "/dev/full"; }, 1,
         "Could not write console output\n", "", "<date line>" + sections()},
        {"standard output a non-blocking pipe, full",
         [&] {
             for (int i = 1; i <= many; ++i) {
                 char name[16];
                 std::snprintf(name, sizeof name, "folder%06d", i);
                 tree.make_dir(std::string("area/") + name);
             }
         },
         {}, [](auto& o) { o.out_nonblocking = true; }, 0, "",
         console(a + "  access=1, done\n" + many_walk + a + "/games  access=1, '@files' not found, done\n"),
         "<date line>" + heading(a) + many_lines + dir_line("games") + file_line("readme.txt", 5, "Read this first") +
             heading(a + "/games") + file_line("pong.zip", 2)},
        {"root missing", [] {}, {"/dir=" + tree.path("gone")}, [](auto&) {}, 1,
         "Could not open root directory '" + dos_path(tree.path("gone")) + "\\'\n",
         console_start(summary_lines(), tree.path("gone"), listing_file()), unchanged},
        {"root a file", [] {}, {"/dir=" + tree.path("static")}, [](auto&) {}, 1,
         "Could not open root directory '" + dos_path(tree.path("static")) + "\\'\n",
         console_start(summary_lines(), tree.path("static"), listing_file()), unchanged},
        {"drive without its folder", [] {}, {"/dir=D:\\"}, [](auto&) {}, 1,
         "Could not open root directory 'd:\\'\n", console_start(summary_lines(), "/", listing_file()), unchanged},
        {"dangling access file spelled as asked, a case variant beside it",
         [&] {
             std::filesystem::remove(tree.path("area/games/@access"));
             tree.symlink("nowhere", "area/games/@access");
             tree.write("area/games/@ACCESS", "/access=1\r\n");
         },
         {}, [](auto&) {}, 0, "", console(a + "  access=1, done\n" + a + "/games  skipping ['@access' not found]\n"),
         "<date line>" + heading(a) + dir_line("games") + file_line("readme.txt", 5, "Read this first")},
        {"sub file that is the listing, appended", [] {}, {"/append", "/mailserv=," + listing_file()},
         [](auto&) {}, 0, "",
         console(a + "  access=1, done\n" + a + "/games  access=1, '@files' not found, [sub-dir file not found], done\n",
                 summary_lines(false, "", "Mail Server    sub " + listing_file() + "\n")),
         old_listing + "<date line>\r\n\r\n" + dir_line("games") + file_line("readme.txt", 5, "Read this first") +
             "\r\n\r\nDirectory of games:\r\n\r\n" + file_line("pong.zip", 2)},
        {"banner that is the listing, published over it: the old listing is not copied",
         [&] { tree.write("area/@banner", "OLD BANNER\r\n"); }, {"/banner"}, [](auto&) {}, 0, "",
         console_start(summary_lines(true), a, a + "/@banner") + a + "  access=1, done\n" + a +
             "/games  access=1, '@files' not found, done\n\nLumbra done, took T seconds.\n",
         "<date line>" + heading(a) + dir_line("games") +
             file_line("readme.txt", 5, "Read this first") + heading(a + "/games") + file_line("pong.zip", 2),
         "area/@banner"},
        {"names with control bytes",
         [&] {
             tree.write("area/a\nb.txt", "1");
             tree.write("area/d?.txt", "333");
             tree.write("area/d\x7f.txt", "22");
             tree.write("area/@files", "readme.txt  Read this first\r\nd\x7f.txt  Named with a delete\r\n");
             tree.write("area/t\x1b]0;x\x07/@access", "/access=1\r\n");
         },
         {}, [](auto&) {}, 0, "",
         console(walk() + a + "/t?]0;x?  access=1, '@files' not found, done\n"),
         "<date line>" + heading(a) + file_line("a?b.txt", 1) + file_line("d?.txt", 3) +
             file_line("d?.txt", 2, "Named with a delete") + dir_line("games") +
             file_line("readme.txt", 5, "Read this first") + dir_line("t?]0;x?") + heading(a + "/games") +
             file_line("pong.zip", 2) + heading(a + "/t?]0;x?")},
        {"read error on the advert", [] {}, {"/advert=/proc/self/mem"}, [](auto&) {}, 1,
         "Could not read file '\\proc\\self\\mem'\n",
         console_start(summary_lines(false, "/proc/self/mem"), a, listing_file()), unchanged},
        {"read error on a banner", [&] { tree.symlink("/proc/self/mem", "area/@banner"); }, {"/banner"},
         [](auto&) {}, 1, "Could not read file '" + dos_path(a) + "\\@banner'\n",
         console_start(summary_lines(true), a, listing_file()) + a + "  access=1, adding @banner, ", unchanged},
        {"read error on a descriptions file", [&] { tree.symlink("/proc/self/mem", "area/games/@files"); }, {},
         [](auto&) {}, 1, "Could not read file '" + dos_path(a) + "\\games\\@files'\n",
         console_start(summary_lines(), a, listing_file()) + a + "  access=1, done\n" + a + "/games  access=1, ",
         unchanged},
        {"read error in a folder named with an escape sequence",
         [&] {
             tree.write("area/e\x1b[2J/@access", "/access=1\r\n");
             tree.symlink("/proc/self/mem", "area/e\x1b[2J/@files");
         },
         {}, [](auto&) {}, 1, "Could not read file '" + dos_path(a) + "\\e?[2J\\@files'\n",
         console_start(summary_lines(), a, listing_file()) + a + "  access=1, done\n" + a + "/e?[2j  access=1, ",
         unchanged},
    };
    for (const auto& row : rows) {
        make_tree();
        row.setup();
        tree.set_all_mtimes(test::fixture_time);
        std::string before = tree.read(row.dest);
        test::run_options options;
        row.surroundings(options);
        std::vector<std::string> words = {"/dest=" + tree.path(row.dest)};
        words.insert(words.end(), row.words.begin(), row.words.end());
        run_result r = run(words, options);
        EXPECT_EQ(r.status, row.status) << row.name;
        EXPECT_EQ(r.signal, 0) << row.name;
        EXPECT_EQ(r.err, row.err) << row.name;
        EXPECT_EQ(r.out, row.out) << row.name;
        std::string after = tree.read(row.dest);
        if (row.listing == unchanged)
            EXPECT_EQ(after, before) << row.name;
        else if (row.listing.compare(0, old_listing.size(), old_listing) == 0)
            EXPECT_EQ(old_listing + without_date_line(after.substr(std::min(after.size(), old_listing.size()))),
                      row.listing)
                << row.name;
        else
            EXPECT_EQ(without_date_line(after), row.listing) << row.name;
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << row.name;
    }
}

// ---- Publishing -----------------------------------------------------------------

TEST_F(SoundHost, PublishedListingKeepsItsPermissionBitsAndOnlyTheOldOneIsListed)
{
    // With the listing in the root the walk lists the previous listing as
    // it was; the file the new one is written to is never listed.
    tree.set_all_mtimes(test::fixture_time);
    struct row {
        const char* name;
        bool exists;
        unsigned mode;
    } rows[] = {{"first run", false, 0}, {"second run, mode 0640", true, 0640}, {"third run, mode 0604", true, 0604}};
    std::string previous;
    for (const auto& row : rows) {
        if (row.exists) {
            tree.set_mode("area/allfiles.txt", row.mode);
            tree.set_mtime("area/allfiles.txt", test::fixture_time);
        }
        run_result r = run({});
        EXPECT_EQ(r.status, 0) << row.name;
        EXPECT_EQ(r.err, "") << row.name;
        std::string self = row.exists ? file_line("allfiles.txt", static_cast<long long>(previous.size())) : "";
        std::string listing = tree.read("area/allfiles.txt");
        EXPECT_EQ(without_date_line(listing), "<date line>" + heading(area()) + self + dir_line("games") +
                                                  file_line("readme.txt", 5, "Read this first") +
                                                  heading(area() + "/games") + file_line("pong.zip", 2))
            << row.name;
        struct stat st;
        ASSERT_EQ(stat(tree.path("area/allfiles.txt").c_str(), &st), 0);
        mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(st.st_mode & 07777, row.exists ? row.mode : (0666 & ~mask)) << row.name;
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << row.name;
        previous = listing;
    }
}

TEST_F(SoundHost, DestinationsWrittenInPlace)
{
    // A link stays a link and its target gets the listing; a device takes
    // it as it is written; appending adds to what is there.
    tree.set_all_mtimes(test::fixture_time);
    tree.write("out/target.txt", old_listing);
    tree.symlink("target.txt", "out/link.txt");
    run_result r = run({"/dest=" + tree.path("out/link.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(tree.path("out/link.txt")));
    EXPECT_EQ(without_date_line(tree.read("out/target.txt")), "<date line>" + sections());

    r = run({"/dest=/dev/null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    r = run({"/dest=" + listing_file(), "/append"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree.read("out/list.txt").substr(0, old_listing.size()), old_listing);
    EXPECT_EQ(without_date_line(tree.read("out/list.txt").substr(old_listing.size())), "<date line>" + sections());
    EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{});
}

TEST_F(SoundHost, ListingsOfOtherUsersInSharedFolders)
{
    // A listing owned by root, run as another user. One the run cannot open
    // for writing (read-only) must not be replaced just because its folder
    // lets files be made; one it may write, in a folder where it can make no
    // new file or in a sticky folder where it may not rename onto it, is
    // written in place and stays root's.
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root to run the program as another user";
    struct row {
        const char* name;
        mode_t folder_mode, listing_mode;
        int status;
        bool published;
    };
    const row rows[] = {
        {"read-only listing", 0777, 0444, 1, false},
        {"writable listing in a folder where no file can be made", 0555, 0666, 0, true},
        {"writable listing in a sticky folder", 01777, 0666, 0, true},
    };
    for (const row& row : rows) {
        make_tree();
        tree.set_mode("", 0755);
        tree.set_mode("static", 0644);
        tree.set_mode("out", row.folder_mode);
        tree.set_mode("out/list.txt", row.listing_mode);
        tree.set_all_mtimes(test::fixture_time);
        test::run_options options;
        options.uid = 65534;
        run_result r = run({"/dest=" + listing_file()}, options);
        tree.set_mode("out", 0755);
        if (r.status == 126)
            GTEST_SKIP() << "cannot run the program as the user nobody (65534)";
        EXPECT_EQ(r.status, row.status) << row.name;
        std::string dos_listing = listing_file();
        std::replace(dos_listing.begin(), dos_listing.end(), '/', '\\');
        if (row.published) {
            EXPECT_EQ(r.err, "") << row.name;
            EXPECT_EQ(without_date_line(tree.read("out/list.txt")), "<date line>" + sections()) << row.name;
        } else {
            EXPECT_EQ(r.err, "Could not open destination file '" + dos_listing + "'\n") << row.name;
            EXPECT_EQ(tree.read("out/list.txt"), old_listing) << row.name;
        }
        struct stat st;
        ASSERT_EQ(stat(listing_file().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << row.name;
        EXPECT_EQ(st.st_mode & 07777, row.listing_mode) << row.name;
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << row.name;
    }
}

// ---- Signals ----------------------------------------------------------------------

TEST_F(SoundHost, SignalsRemoveTheUnpublishedListing)
{
    // The run waits in the access file of games (a FIFO) while the signal
    // comes; the listing is not yet published.
    struct row {
        const char* name;
        int sig;
        std::vector<int> ignored;
        int status, signal;
        std::string err;
        bool finished;
    } rows[] = {
        {"Ctrl-Break", SIGINT, {}, 0, 0, "\nCancelled.\n", false},
        {"SIGTERM", SIGTERM, {}, -1, SIGTERM, "", false},
        {"SIGHUP", SIGHUP, {}, -1, SIGHUP, "", false},
        {"SIGHUP inherited as ignored (nohup)", SIGHUP, {SIGHUP}, 0, 0, "", true},
        {"SIGINT inherited as ignored (background job)", SIGINT, {SIGINT}, 0, 0, "", true},
    };
    for (const auto& row : rows) {
        make_tree();
        std::filesystem::remove(tree.path("area/games/@access"));
        test::make_fifo(tree.path("area/games/@access"));
        tree.set_all_mtimes(test::fixture_time);
        test::run_options options;
        options.ignored = row.ignored;
        options.while_running = [&](int pid) {
            int writer = test::hold_fifo_writer(tree.path("area/games/@access"));
            test::send_signal(pid, row.sig);
            if (row.finished) {
                const std::string line = "/access=1\r\n";
                if (::write(writer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    ADD_FAILURE() << row.name << ": cannot write the access line";
            } else {
                test::wait_until_ended(pid);
            }
            test::close_fd(writer);
        };
        run_result r = run({"/dest=" + listing_file()}, options);
        EXPECT_EQ(r.status, row.status) << row.name;
        EXPECT_EQ(r.signal, row.signal) << row.name;
        EXPECT_EQ(r.err, row.err) << row.name;
        if (row.finished) {
            EXPECT_EQ(r.out, console(walk())) << row.name;
            EXPECT_EQ(without_date_line(tree.read("out/list.txt")), "<date line>" + sections()) << row.name;
        } else {
            // The log is complete up to its last line end; no byte of it twice.
            std::string log = console_start(summary_lines(), area(), listing_file()) + area() + "  access=1, done\n";
            EXPECT_EQ(r.out, log + (row.sig == SIGINT ? area() + "/games   " : "")) << row.name;
            EXPECT_EQ(tree.read("out/list.txt"), old_listing) << row.name;
        }
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << row.name;
    }
}

TEST_F(SoundHost, CtrlBreakWritesNoConsoleByteTwice)
{
    // Standard output is a pipe that the test lets fill up, then empties
    // by a part, so the run is stopped inside a write that has got part of
    // its bytes out when Ctrl-Break comes.
    const std::string a = area();
    std::string walk = a + "  access=1, done\n";
    for (int i = 1; i <= 1500; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "folder%06d", i);
        tree.make_dir(std::string("area/") + name);
        walk += a + "/" + name + "  skipping ['@access' not found]\n";
    }
    walk += a + "/games  access=1, '@files' not found, done\n";
    tree.set_all_mtimes(test::fixture_time);
    std::string complete = console(walk);
    std::string early;
    test::run_options options;
    options.while_running_with_fds = [&](int pid, int out, int) {
        int capacity = test::pipe_capacity(out) - 4096;
        test::wait_until_pipe_holds(out, capacity);
        test::read_available(out, early, 100, 8192);
        test::wait_until_pipe_holds(out, capacity);
        test::send_interrupt(pid);
    };
    run_result r = run({"/dest=" + listing_file()}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "\nCancelled.\n");
    std::string out = early + r.out;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), ' ');
    out.pop_back();
    EXPECT_EQ(out, complete.substr(0, out.size())) << "the log is not a prefix of the whole log";
    EXPECT_TRUE(tree.read("out/list.txt") == old_listing);
    EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{});
}

// ---- The terminal -----------------------------------------------------------------

TEST_F(SoundHost, PathOnTheScreenWhileItsAccessFileBlocks)
{
    std::filesystem::remove(tree.path("area/games/@access"));
    test::make_fifo(tree.path("area/games/@access"));
    tree.set_all_mtimes(test::fixture_time);
    struct row {
        const char* name;
        std::vector<std::string> env;
        std::string shown;
    } rows[] = {
        {"bold", {}, "\x1b[1m" + area() + "/games  \x1b[22m"},
        {"TERM=dumb", {"TERM=dumb"}, area() + "/games  "},
    };
    // Whether the walk reads the folder itself or waits for a thread that
    // reads ahead, the folder it waits on is the one on the screen.
    for (const auto& row : rows) {
        for (const char* threads : {"/threads=1", "/threads=8"}) {
            std::string seen;
            test::run_options options;
            options.terminal = true;
            options.env = row.env;
            options.while_running_with_fds = [&](int, int, int terminal) {
                int writer = test::hold_fifo_writer(tree.path("area/games/@access"));
                for (int i = 0; i < 100 && seen.find(row.shown) == std::string::npos; ++i)
                    test::read_available(terminal, seen, 50);
                const std::string line = "/access=1\r\n";
                if (::write(writer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    ADD_FAILURE() << "cannot write the access line";
                test::close_fd(writer);
            };
            run_result r = run({"/dest=" + listing_file(), threads}, options);
            EXPECT_EQ(r.status, 0) << row.name << threads;
            // The path stood last on the screen while the access file was read.
            ASSERT_GE(seen.size(), row.shown.size()) << row.name << threads;
            EXPECT_EQ(seen.substr(seen.size() - row.shown.size()), row.shown) << row.name << threads;
            EXPECT_EQ(seen.find("\x1b[1m") != std::string::npos, row.env.empty()) << row.name << threads;
        }
    }
}

// ---- Memory -------------------------------------------------------------------------

TEST_F(SoundHost, MemoryRunningOutEndsTheRunUnpublished)
{
    if (test::address_sanitizer)
        GTEST_SKIP() << "an address-space limit does not mix with the address sanitizer";
    // A folder whose names alone take more than the run may have.
    tree.write("area/many/@access", "/access=1\r\n");
    const std::string stem(200, 'n');
    for (int i = 0; i < 40000; ++i)
        tree.write("area/many/" + stem.substr(0, 200 - 6) + std::to_string(100000 + i), "");
    // What the program and its libraries need to start, and 16 MiB more:
    // far less than the names of that folder take.
    unsigned long start_up = 16UL << 20;
    for (;; start_up += 4UL << 20) {
        ASSERT_LT(start_up, 1UL << 30);
        test::run_options probe;
        probe.memory_limit = start_up;
        if (run({"--version"}, probe).status == 0)
            break;
    }
    test::run_options options;
    options.memory_limit = start_up + (16UL << 20);
    run_result r = run({"/dest=" + listing_file()}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "Out of memory\n");
    EXPECT_EQ(tree.read("out/list.txt"), old_listing);
    EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumbra
