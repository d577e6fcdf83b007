// Publishing the listing when the host gives way: no inode left, a path at
// the host's limit, a file system without permission bits, a mount point, a
// link, one failed allocation at each point, a run cut off by any signal
// that ends it or by the file-size limit, an appended listing that fails.
// Each fault is made for real (a full tmpfs, ulimit, signals, bind mounts)
// or, where nothing from outside reaches, by the fault library loaded into
// the program; after each, the destination is checked byte for byte and no
// hidden file may be left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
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

ino_t inode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class PublicationFaults : public ::testing::Test {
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
        tree.set_all_mtimes(test::fixture_time);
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

    std::string console_start(const std::string& dest, const std::string& settings = summary_lines()) const
    {
        return banner + settings + "Scanning from " + area() + "   Destination file " + dest + "\n\n";
    }

    std::string sections() const
    {
        return heading(area()) + dir_line("games") + file_line("readme.txt", 5, "Read this first") +
               heading(area() + "/games") + file_line("pong.zip", 2);
    }

    // The run waits in the access file of games, a FIFO, until the test
    // lets it go (or ends it).
    void access_file_waits()
    {
        std::filesystem::remove(tree.path("area/games/@access"));
        test::make_fifo(tree.path("area/games/@access"));
        tree.set_all_mtimes(test::fixture_time);
    }

    test::temp_tree tree;
};

// ---- Where the listing goes ---------------------------------------------------

enum class outcome { published, in_place, untouched };

TEST_F(PublicationFaults, HiddenFileMadeOrGivenUpOnlyForWantOfPermission)
{
    // How each destination fares when its hidden file cannot be made or
    // prepared, or when it cannot be renamed onto. "published": a new file
    // took the destination's place; "in place": the same file holds the new
    // listing; "untouched": the run ended before the walk, the old listing
    // as it was.
    struct setup {
        std::string dest, file;  // the destination's DOS path, and the file that holds the listing
        std::vector<std::string> env;
        std::string why;
    };
    struct row {
        const char* name;
        // Makes the destination; false (with why) where the host allows no such fault here.
        std::function<bool(setup&)> prepare;
        std::function<void()> undo;
        int uid;
        outcome expected;
        // For an untouched destination: what could not be done ("open":
        // before the walk, "write": after it).
        const char* failed = "open";
    };
    const std::string full = tree.path("full");
    std::vector<row> rows = {
        {"no inode left on the file system",
         [&](setup& s) {
             tree.make_dir("full");
             if (mount("none", full.c_str(), "tmpfs", 0, "size=64k,nr_inodes=2") != 0) {
                 s.why = "cannot mount a tmpfs here";
                 return false;
             }
             tree.write("full/list.txt", old_listing);
             s.dest = full + "/list.txt";
             s.file = s.dest;
             return true;
         },
         [&] { umount(full.c_str()); }, -1, outcome::untouched},
        {"a destination whose hidden file's path is past the host's limit: made through its folder",
         [&](setup& s) {
             // A folder path such that "list.txt" in it fits the limit and
             // ".list.txt.XXXXXX" does not; reached through a drive. The
             // hidden file is made by its name in the folder held open.
             std::string folder = tree.path("deep");
             std::filesystem::create_directory(folder);
             const std::size_t want = PATH_MAX - 1 - std::string("/list.txt").size() - 3;
             std::string rel;
             while (folder.size() < want) {
                 std::size_t step = std::min<std::size_t>(200, want - folder.size() - 1);
                 if (step == 0)
                     break;
                 std::string part(step, 'd');
                 folder += "/" + part;
                 std::filesystem::create_directory(folder);
             }
             std::filesystem::path file = folder + "/list.txt";
             tree.write(std::filesystem::relative(file, tree.root()).string(), old_listing);
             s.env.push_back("LUMBRA_DRIVE_Q=" + folder);
             s.dest = "Q:\\list.txt";
             s.file = file.string();
             return true;
         },
         [] {}, -1, outcome::published},
        {"a hidden file whose permission bits cannot be set",
         [&](setup& s) {
             s.dest = listing_file();
             s.env = test::with_fault("fchmod", "EPERM");
             return true;
         },
         [] {}, -1, outcome::published},
        {"a folder that refuses the hidden file for want of permission",
         [&](setup& s) {
             s.dest = listing_file();
             s.env = test::with_fault("create", "EACCES");
             return true;
         },
         [] {}, -1, outcome::in_place},
        {"no descriptor left for the hidden file", [&](setup& s) {
             s.dest = listing_file();
             s.env = test::with_fault("create", "EMFILE");
             return true;
         },
         [] {}, -1, outcome::untouched},
        {"no quota left for the hidden file", [&](setup& s) {
             s.dest = listing_file();
             s.env = test::with_fault("create", "EDQUOT");
             return true;
         },
         [] {}, -1, outcome::untouched},
        {"a hidden file that cannot be flushed to disk",
         [&](setup& s) {
             s.dest = listing_file();
             s.env = test::with_fault("fsync", "EIO");
             return true;
         },
         [] {}, -1, outcome::untouched, "write"},
        {"a bind-mounted file as the destination",
         [&](setup& s) {
             tree.write("elsewhere.txt", old_listing);
             if (mount(tree.path("elsewhere.txt").c_str(), listing_file().c_str(), nullptr, MS_BIND, nullptr) != 0) {
                 s.why = "cannot bind-mount a file here";
                 return false;
             }
             s.dest = listing_file();
             return true;
         },
         [&] { umount(listing_file().c_str()); }, -1, outcome::in_place},
        {"a link: its file is replaced whole, the link stays",
         [&](setup& s) {
             tree.write("out/target.txt", old_listing);
             std::filesystem::remove(listing_file());
             tree.symlink("target.txt", "out/list.txt");
             s.dest = listing_file();
             s.file = tree.path("out/target.txt");
             return true;
         },
         [] {}, -1, outcome::published},
        {"a listing of root's in a sticky folder of the run's user",
         [&](setup& s) {
             if (!test::running_as_root()) {
                 s.why = "needs root to run the program as another user";
                 return false;
             }
             tree.set_mode("", 0755);
             tree.set_mode("static", 0644);
             tree.set_mode("out", 01777);
             tree.set_mode("out/list.txt", 0666);
             if (chown(tree.path("out").c_str(), 65534, 65534) != 0) {
                 s.why = "cannot give the folder to nobody";
                 return false;
             }
             s.dest = listing_file();
             return true;
         },
         [] {}, 65534, outcome::published},
    };
    for (const auto& row : rows) {
        make_tree();
        setup s;
        if (!row.prepare(s)) {
            std::printf("[ SKIPPED  ] %s: %s\n", row.name, s.why.c_str());
            continue;
        }
        if (s.file.empty())
            s.file = s.dest;
        const std::string& file = s.file;
        ino_t before = inode_of(file);
        test::run_options options;
        options.env = s.env;
        options.uid = row.uid;
        run_result r = run({"/dest=" + s.dest}, options);
        std::string listing;
        {
            std::FILE* f = std::fopen(file.c_str(), "rb");
            char buffer[4096];
            while (f && !std::feof(f)) {
                std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
                listing.append(buffer, n);
            }
            if (f)
                std::fclose(f);
        }
        ino_t after = inode_of(file);
        std::vector<std::string> left = hidden_files_below(tree.root());
        row.undo();
        if (r.status == 126) {
            std::printf("[ SKIPPED  ] %s: cannot run the program as nobody\n", row.name);
            continue;
        }
        if (row.expected == outcome::untouched) {
            EXPECT_EQ(r.status, 1) << row.name;
            // A drive's letter is shown as the options keep it.
            std::string shown = s.dest[0] == 'Q' ? "q" + s.dest.substr(1) : dos_path(s.dest);
            EXPECT_EQ(r.err, std::string("Could not ") + row.failed + " destination file '" + shown + "'\n")
                << row.name;
            if (std::string(row.failed) == "open" && s.dest[0] != 'Q') {
                EXPECT_EQ(r.out, console_start(s.dest)) << row.name;
            }
            EXPECT_EQ(listing, old_listing) << row.name;
            EXPECT_EQ(after, before) << row.name;
        } else {
            EXPECT_EQ(r.status, 0) << row.name << ": " << r.err;
            EXPECT_EQ(r.err, "") << row.name;
            EXPECT_EQ(without_date_line(listing), "<date line>" + sections()) << row.name;
            if (row.expected == outcome::in_place)
                EXPECT_EQ(after, before) << row.name;
            else
                EXPECT_NE(after, before) << row.name;
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << row.name;
    }
}

TEST_F(PublicationFaults, HiddenFileOnTheDiskBeforeItTakesTheDestinationsPlace)
{
    // The calls the run makes, as the fault library records them: the
    // hidden file is flushed to disk, then renamed onto the destination.
    const std::string log = tree.path("calls.log");
    test::run_options options;
    options.env = test::with_fault("", "", 0, log);
    run_result r = run({"/dest=" + listing_file()}, options);
    EXPECT_EQ(r.status, 0);
    std::string calls = tree.read("calls.log");
    std::string hidden = tree.path("out/.list.txt.");
    std::size_t fsync_at = calls.find("fsync " + hidden);
    std::size_t rename_at = calls.find("rename " + hidden);
    ASSERT_NE(fsync_at, std::string::npos) << calls;
    ASSERT_NE(rename_at, std::string::npos) << calls;
    EXPECT_LT(fsync_at, rename_at) << calls;
    EXPECT_NE(calls.find(" " + listing_file() + "\n", rename_at), std::string::npos) << calls;
    EXPECT_EQ(without_date_line(tree.read("out/list.txt")), "<date line>" + sections());
}

TEST_F(PublicationFaults, HiddenFilesEarlierRunsLeftAreRemovedWhenStale)
{
    // Files as a run killed outright leaves them, some of them not its own
    // to remove: only the run's own regular files, named as its own would
    // be, changed more than a day before the run, go.
    const std::time_t now = std::time(nullptr);
    struct row {
        const char* name;
        std::string file;
        std::time_t changed;
        bool folder;
        int owner;
        bool removed;
    } rows[] = {
        {"stale", "out/.list.txt.Ab3x9Q", now - 2 * 86400, false, -1, true},
        {"not a day old", "out/.list.txt.Rt5u2W", now - 3600, false, -1, false},
        {"a suffix of five", "out/.list.txt.Ab3x9", now - 2 * 86400, false, -1, false},
        {"another listing's", "out/.other.txt.Ab3x9Q", now - 2 * 86400, false, -1, false},
        {"a folder", "out/.list.txt.folder", now - 2 * 86400, true, -1, false},
        {"another user's", "out/.list.txt.nobody", now - 2 * 86400, false, 65534, false},
    };
    // Files of another user only where the test may give them away (as root).
    auto made = [](const row& r) { return r.owner < 0 || test::running_as_root(); };
    for (const auto& row : rows) {
        if (!made(row))
            continue;
        if (row.folder)
            tree.make_dir(row.file);
        else
            tree.write(row.file, "PART OF A LISTING");
        if (row.owner >= 0 && chown(tree.path(row.file).c_str(), static_cast<uid_t>(row.owner),
                                    static_cast<gid_t>(row.owner)) != 0)
            ADD_FAILURE() << row.name << ": cannot change the owner";
        tree.set_mtime(row.file, row.changed);
    }
    run_result r = run({"/dest=" + listing_file()});
    EXPECT_EQ(r.status, 0);
    for (const auto& row : rows) {
        if (made(row)) {
            EXPECT_EQ(tree.exists(row.file), !row.removed) << row.name;
        }
    }
    EXPECT_EQ(without_date_line(tree.read("out/list.txt")), "<date line>" + sections());
}

// ---- Memory -------------------------------------------------------------------------

TEST_F(PublicationFaults, EveryFailedAllocationEndsTheRunUnpublished)
{
    if (test::address_sanitizer)
        GTEST_SKIP() << "the address sanitizer's allocator takes the allocations the fault library would fail";
    // One failed allocation at each point of a small run in turn, from the
    // reading of the command line on: the run completes, or it says "Out of
    // memory" and ends with status 1; never a crash, a cut listing or a
    // hidden file left behind.
    tree.write("area/@banner", "Welcome\r\n");
    tree.set_all_mtimes(test::fixture_time);
    const std::string log = tree.path("calls.log");
    const std::string whole = "<date line>" + heading(area()) + "Welcome\r\n\r\n" + dir_line("games") +
                              file_line("readme.txt", 5, "Read this first") + heading(area() + "/games") +
                              file_line("pong.zip", 2);
    int failed_runs = 0;
    int point = 1;
    for (;; ++point) {
        std::filesystem::remove(log);
        tree.write("out/list.txt", old_listing);
        test::run_options options;
        options.env = test::with_fault("malloc", "ENOMEM", point, log);
        run_result r = run({"/dest=" + listing_file(), "/banner"}, options);
        bool fired = tree.exists("calls.log") && tree.read("calls.log").find("fault malloc") != std::string::npos;
        EXPECT_EQ(r.signal, 0) << "allocation " << point;
        if (r.status == 1) {
            ++failed_runs;
            EXPECT_EQ(r.err, "Out of memory\n") << "allocation " << point;
            // The old listing, or the whole new one when the memory ran
            // out after it was published (in the closing console text).
            std::string listing = tree.read("out/list.txt");
            if (listing != old_listing) {
                EXPECT_EQ(without_date_line(listing), whole) << "allocation " << point;
            }
        } else {
            EXPECT_EQ(r.status, 0) << "allocation " << point;
            EXPECT_EQ(without_date_line(tree.read("out/list.txt")), whole) << "allocation " << point;
        }
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << "allocation " << point;
        if (!fired || point > 5000)
            break;
    }
    // The first allocations are the command line's, and they are caught.
    EXPECT_GT(failed_runs, 2);
    EXPECT_GT(point, 10);
}

// ---- Signals ----------------------------------------------------------------------

TEST_F(PublicationFaults, EverySignalThatEndsTheRunTakesBackTheUnpublished)
{
    // The run waits in a FIFO access file while the signal comes: it ends
    // by that very signal, with the old listing in place and no hidden file.
    // A signal that came to it ignored stays ignored.
    struct row {
        const char* name;
        int sig;
        bool ignored;
    } rows[] = {
        {"SIGQUIT", SIGQUIT, false},   {"SIGUSR1", SIGUSR1, false},     {"SIGUSR2", SIGUSR2, false},
        {"SIGALRM", SIGALRM, false},   {"SIGVTALRM", SIGVTALRM, false}, {"SIGPROF", SIGPROF, false},
        {"SIGXCPU", SIGXCPU, false},   {"SIGXFSZ", SIGXFSZ, false},     {"SIGPOLL", SIGPOLL, false},
        {"SIGSEGV", SIGSEGV, false},   {"SIGBUS", SIGBUS, false},       {"SIGILL", SIGILL, false},
        {"SIGFPE", SIGFPE, false},     {"SIGABRT", SIGABRT, false},     {"SIGSYS", SIGSYS, false},
        {"SIGTRAP", SIGTRAP, false},   {"SIGRTMIN", SIGRTMIN, false},   {"SIGUSR1 inherited as ignored", SIGUSR1, true},
        {"SIGALRM inherited as ignored", SIGALRM, true},
    };
    for (const auto& row : rows) {
        make_tree();
        access_file_waits();
        test::run_options options;
        if (row.ignored)
            options.ignored = {row.sig};
        options.while_running = [&](int pid) {
            int writer = test::hold_fifo_writer(tree.path("area/games/@access"));
            test::send_signal(pid, row.sig);
            if (row.ignored) {
                const std::string line = "/access=1\r\n";
                if (::write(writer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    ADD_FAILURE() << row.name << ": cannot write the access line";
            } else {
                test::wait_until_ended(pid);
            }
            test::close_fd(writer);
        };
        run_result r = run({"/dest=" + listing_file()}, options);
        if (row.ignored) {
            EXPECT_EQ(r.status, 0) << row.name;
            EXPECT_EQ(without_date_line(tree.read("out/list.txt")), "<date line>" + sections()) << row.name;
        } else {
            EXPECT_EQ(r.status, -1) << row.name;
            EXPECT_EQ(r.signal, row.sig) << row.name;
            EXPECT_EQ(tree.read("out/list.txt"), old_listing) << row.name;
        }
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << row.name;
    }
}

TEST_F(PublicationFaults, FaultsOfTheRunItselfTakeBackTheUnpublished)
{
    // Signals the run brings on itself: a listing past the file-size limit
    // (ulimit -f 50), and a stack overflow made inside the run, once its
    // hidden file exists, by the fault library.
    for (int i = 0; i < 2000; ++i)
        tree.write("area/file" + std::to_string(1000 + i) + ".zip", "z");
    tree.set_all_mtimes(test::fixture_time);
    struct row {
        const char* name;
        unsigned long file_size_limit;
        std::vector<std::string> env;
        int sig;
    } rows[] = {
        {"the file-size limit", 50 * 1024, {}, SIGXFSZ},
        {"a stack overflow", 0, test::with_fault("fchmod", "stack"), SIGSEGV},
    };
    // With threads the listing is stored by a thread of its own, which
    // meets the file-size limit in the walk's place.
    for (const auto& row : rows)
        for (const char* threads : {"/threads=1", "/threads=8"}) {
            tree.write("out/list.txt", old_listing);
            test::run_options options;
            options.file_size_limit = row.file_size_limit;
            options.env = row.env;
            run_result r = run({"/dest=" + listing_file(), threads}, options);
            EXPECT_EQ(r.signal, row.sig) << row.name << " " << threads << ": " << r.err;
            EXPECT_EQ(tree.read("out/list.txt"), old_listing) << row.name << " " << threads;
            EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << row.name << " " << threads;
        }
    // A device that fills up while the listing is stored: the failure comes
    // back from the storing thread to the end of the run.
    const std::string small = tree.path("small");
    tree.make_dir("small");
    if (mount("none", small.c_str(), "tmpfs", 0, "size=16k") != 0)
        return;  // no tmpfs of our own here: the rest stands
    for (const char* threads : {"/threads=1", "/threads=8"}) {
        tree.write("small/list.txt", "OLD");
        run_result r = run({"/dest=" + small + "/list.txt", threads});
        EXPECT_EQ(r.status, 1) << threads;
        EXPECT_EQ(r.err.rfind("Could not write destination file '", 0), 0u) << threads << ": " << r.err;
        EXPECT_EQ(tree.read("small/list.txt"), "OLD") << threads;
        EXPECT_EQ(hidden_files_below(small), std::vector<std::string>{}) << threads;
    }
    umount(small.c_str());
}

// ---- Destinations written in place ---------------------------------------------

TEST_F(PublicationFaults, AppendedListingCutBackWhenTheRunFails)
{
    // An advert larger than the listing's buffer, so that part of the new
    // section is on the disk when the run fails or is ended: the destination
    // goes back to the length it had.
    std::string advert;
    while (advert.size() < 600 * 1024)
        advert += "An advert line that takes up room in the listing.\r\n";
    tree.write("advert.txt", advert);
    struct row {
        const char* name;
        bool read_error;
        int sig;
        int status, signal;
    } rows[] = {
        {"read error on a banner", true, 0, 1, 0},
        {"SIGTERM", false, SIGTERM, -1, SIGTERM},
        {"SIGHUP", false, SIGHUP, -1, SIGHUP},
        {"SIGUSR1", false, SIGUSR1, -1, SIGUSR1},
        {"Ctrl-Break", false, SIGINT, 0, 0},
    };
    for (const auto& row : rows) {
        make_tree();
        std::vector<std::string> words = {"/dest=" + listing_file(), "/append", "/advert=" + tree.path("advert.txt")};
        test::run_options options;
        if (row.read_error) {
            tree.symlink("/proc/self/mem", "area/@banner");
            words.push_back("/banner");
        } else {
            access_file_waits();
            options.while_running = [&](int pid) {
                int writer = test::hold_fifo_writer(tree.path("area/games/@access"));
                struct stat st;
                // The advert is on the disk by now: the run waits in the FIFO.
                if (stat(listing_file().c_str(), &st) != 0 || st.st_size <= static_cast<off_t>(old_listing.size()))
                    ADD_FAILURE() << row.name << ": nothing of the new section reached the disk";
                test::end_by_signal(pid, row.sig);
                test::close_fd(writer);
            };
        }
        run_result r = run(words, options);
        EXPECT_EQ(r.status, row.status) << row.name;
        EXPECT_EQ(r.signal, row.signal) << row.name;
        if (row.read_error) {
            EXPECT_EQ(r.err, "Could not read file '" + dos_path(area()) + "\\@banner'\n") << row.name;
        }
        EXPECT_EQ(tree.read("out/list.txt"), old_listing) << row.name;
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << row.name;
    }
}

TEST_F(PublicationFaults, InPlaceListingKeepsWhatWasWrittenWhole)
{
    // Written in place (the folder takes no new file), a run that fails on
    // a banner's read error keeps every byte written before it, the buffered
    // ones included.
    tree.symlink("/proc/self/mem", "area/games/@banner");
    tree.set_all_mtimes(test::fixture_time);
    test::run_options options;
    options.env = test::with_fault("create", "EACCES");
    run_result r = run({"/dest=" + listing_file(), "/banner"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not read file '" + dos_path(area()) + "\\games\\@banner'\n");
    EXPECT_EQ(without_date_line(tree.read("out/list.txt")), "<date line>" + heading(area()) + dir_line("games") +
                                                               file_line("readme.txt", 5, "Read this first") +
                                                               heading(area() + "/games"));
}

TEST_F(PublicationFaults, InPlaceListingShorterThanTheOldKeepsNoneOfIt)
{
    // Written in place, the new listing is the destination's every byte:
    // nothing of a longer old one is left after it.
    std::string long_old;
    while (long_old.size() < 64 * 1024)
        long_old += "An old line of the listing, long gone from the areas.\r\n";
    struct row {
        const char* name;
        // Makes the destination written in place; false (with why) where the host allows it not.
        std::function<bool(std::string& why)> prepare;
        std::function<void()> undo;
        int uid;
    };
    const row rows[] = {
        {"a folder the run's user may make no file in",
         [&](std::string& why) {
             if (!test::running_as_root()) {
                 why = "needs root to run the program as another user";
                 return false;
             }
             tree.set_mode("", 0755);
             tree.set_mode("static", 0644);
             tree.set_mode("out", 0755);
             tree.set_mode("out/list.txt", 0666);
             return true;
         },
         [] {}, 65534},
        {"a bind-mounted file",
         [&](std::string& why) {
             tree.write("elsewhere.txt", long_old);
             if (mount(tree.path("elsewhere.txt").c_str(), listing_file().c_str(), nullptr, MS_BIND, nullptr) != 0) {
                 why = "cannot bind-mount a file here";
                 return false;
             }
             return true;
         },
         [&] { umount(listing_file().c_str()); }, -1},
    };
    for (const auto& row : rows) {
        make_tree();
        tree.write("out/list.txt", long_old);
        std::string why;
        if (!row.prepare(why)) {
            std::printf("[ SKIPPED  ] %s: %s\n", row.name, why.c_str());
            continue;
        }
        ino_t before = inode_of(listing_file());
        test::run_options options;
        options.uid = row.uid;
        run_result r = run({"/dest=" + listing_file()}, options);
        std::string listing = tree.read("out/list.txt");
        ino_t after = inode_of(listing_file());
        row.undo();
        if (r.status == 126) {
            std::printf("[ SKIPPED  ] %s: cannot run the program as nobody\n", row.name);
            continue;
        }
        EXPECT_EQ(r.status, 0) << row.name;
        EXPECT_EQ(r.err, "") << row.name;
        EXPECT_EQ(r.out, console_start(listing_file()) + area() + "  access=1, done\n" +
                             area() + "/games  access=1, '@files' not found, done\n\nLumbra done, took T seconds.\n")
            << row.name;
        EXPECT_EQ(without_date_line(listing), "<date line>" + sections()) << row.name;
        EXPECT_EQ(after, before) << row.name;
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << row.name;
    }
}

TEST_F(PublicationFaults, DestinationAsItStoodIsNoFileToCopy)
{
    // The advert named as the destination: the listing before the run is
    // what it names, and it is never copied into the new one, published,
    // appended or written through a link.
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string before;
    } rows[] = {
        {"published", {}, ""},
        {"appended", {"/append"}, old_listing},
    };
    for (const auto& row : rows) {
        make_tree();
        std::vector<std::string> words = {"/dest=" + listing_file(), "/advert=" + listing_file()};
        words.insert(words.end(), row.words.begin(), row.words.end());
        run_result r = run(words);
        EXPECT_EQ(r.status, 0) << row.name;
        EXPECT_EQ(r.err, "Could not open advert file '" + dos_path(listing_file()) + "'.\n") << row.name;
        std::string listing = tree.read("out/list.txt");
        ASSERT_EQ(listing.substr(0, row.before.size()), row.before) << row.name;
        EXPECT_EQ(without_date_line(listing.substr(row.before.size())), "<date line>" + sections()) << row.name;
    }
}

// ---- The console --------------------------------------------------------------------

TEST_F(PublicationFaults, StandardErrorAfterTheConsoleTextBeforeIt)
{
    // Standard output and standard error on one pipe: the console line that
    // has no line end yet comes before the error that ends the run.
    tree.symlink("/proc/self/mem", "area/@banner");
    test::run_options options;
    options.err_on_out = true;
    run_result r = run({"/dest=" + listing_file(), "/banner"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, console_start(listing_file(), summary_lines(true)) + area() + "  access=1, adding @banner, " +
                         "Could not read file '" + dos_path(area()) + "\\@banner'\n");
    EXPECT_EQ(tree.read("out/list.txt"), old_listing);
}

}  // namespace
}  // namespace lumbra
