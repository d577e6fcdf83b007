// The ring each reading thread opens and reads its uploads in, on real
// trees: what it opens and refuses (only a regular file, never through a
// link, never waiting on a FIFO; in a run as root the hard-link rule), what
// it reads with the open, and that a host without io_uring lists the same
// bytes, with the ring made impossible for real (io_uring_disabled).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/host.h"
#include "console/host_posix.h"
#include "console/host_ring.h"
#include "support/expected.h"
#include "support/legacy_zips.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using host::posix::ring_file;
using host::posix::ring_open;
using test::temp_tree;

// Runs body on a thread of its own, which has a ring of its own (the
// process's first thread never has one).
void on_a_reading_thread(const std::function<void()>& body) { std::thread(body).join(); }

// Asks on a fresh thread at each call, so the answer is about the host as it is now and not about
// a ring made earlier. The last test depends on this when it asks again with io_uring turned off
// and once more after it is back. The join inside on_a_reading_thread makes it safe to read `up`
// afterwards.
bool ring_is_up_here()
{
    bool up = false;
    on_a_reading_thread([&] { up = host::posix::ring_is_up(); });
    return up;
}

// The host's io_uring_disabled set to 2 (no process may make a ring) for as
// long as it lives, and then put back.
class io_uring_off {
public:
    // The old value is read first, and "2" is written only if that worked. If either step fails,
    // was_ is left empty, which means nothing was changed: in_force() is then false and the
    // destructor writes nothing.
    io_uring_off()
    {
        std::ifstream in(path);
        if (!(in >> was_) || !write("2"))
            was_.clear();
    }
    ~io_uring_off()
    {
        if (!was_.empty())
            write(was_);
    }
    // Not copyable, since a copy's destructor would put the old value back while the other object
    // still counts on the setting.
    io_uring_off(const io_uring_off&) = delete;
    io_uring_off& operator=(const io_uring_off&) = delete;
    bool in_force() const { return !was_.empty(); }

private:
    static constexpr const char* path = "/proc/sys/kernel/io_uring_disabled";
    static bool write(const std::string& value)
    {
        std::ofstream out(path);
        // The flush matters: the stream buffers, so a write the kernel refuses shows in the
        // stream's state only once the bytes are pushed out. A failed open gives false here as
        // well.
        return static_cast<bool>(out << value << "\n" << std::flush);
    }
    // The value to put back; empty when the setting was not changed.
    std::string was_;
};

TEST(Ring, OnlyARegularFileOpensInTheRing)
{
    if (!ring_is_up_here())
        GTEST_SKIP() << "no ring on this host (io_uring, its direct descriptors or openat2's regular-file open missing)";
    temp_tree tree;
    const std::string small = "PK small upload";
    std::string large(20000, 'x');
    // The letters repeat every 23 bytes, from 'a' to 'w', so a read from the wrong offset shows.
    // The file starts with "abcd", while its tail starts at 20000 - 4096 = 15904, and 15904 % 23 =
    // 11 gives 'l'.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>('a' + i % 23);
    tree.write("area/SMALL.ZIP", small);
    tree.write("area/LARGE.ZIP", large);
    struct row {
        const char* name;
        std::string entry;
        // Called in the loop below just before the row is tried, not when the table is built.
        std::function<bool()> make;  // false: the row cannot be made here
        ring_open expected;
        std::string held;            // what the open read
        bool open;                   // still open after it
    };
    const row rows[] = {
        {"a small regular file, read whole and closed", "SMALL.ZIP", [] { return true; }, ring_open::opened, small,
         false},
        {"a larger one, its tail read", "LARGE.ZIP", [] { return true; }, ring_open::opened, large.substr(20000 - 4096),
         true},
        {"a FIFO, not waited on", "PIPE.ZIP", [&] { test::make_fifo(tree.path("area/PIPE.ZIP")); return true; },
         ring_open::refused, "", false},
        {"a link to a regular file", "LINK.ZIP", [&] { tree.symlink("SMALL.ZIP", "area/LINK.ZIP"); return true; },
         ring_open::refused, "", false},
        {"a folder", "FOLDER.ZIP", [&] { tree.make_dir("area/FOLDER.ZIP"); return true; }, ring_open::refused, "",
         false},
        {"a device", "ZERO.ZIP",
         [&] { return ::mknod(tree.path("area/ZERO.ZIP").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0; },
         ring_open::refused, "", false},
        {"nothing of that name", "NONE.ZIP", [] { return true; }, ring_open::refused, "", false},
    };
    // A row that cannot be made is passed over with a printed note, so that the other rows still
    // run; GTEST_SKIP would end the whole test.
    for (const row& r : rows) {
        if (!r.make()) {
            std::printf("[ SKIPPED  ] %s: cannot be made here (mknod needs root)\n", r.name);
            continue;
        }
        // Open, read and close for a row stay in one thread body, because read_in_ring and
        // close_in_ring are given no file: they work on what this thread's ring has open. A new
        // thread per row also keeps one row's open file from reaching the next.
        on_a_reading_thread([&] {
            int folder = ::open(tree.path("area").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(folder, 0);
            ring_file file;
            // The 15-byte upload is below both sizes passed here and comes back whole and closed.
            // The 20000-byte one is above both, so it comes back with its last 4096 bytes held and
            // the file still open.
            EXPECT_EQ(host::posix::open_in_ring(folder, r.entry.c_str(), false, 8192, 4096, file), r.expected)
                << r.name;
            if (r.expected == ring_open::opened) {
                EXPECT_EQ(std::string(file.held), r.held) << r.name;
                EXPECT_EQ(file.open, r.open) << r.name;
                if (file.open) {
                    // The open held the tail, so reading at offset 0 shows that the file left open
                    // can still be read elsewhere. "abcd" is the start of the pattern written
                    // above.
                    char first[4] = {};
                    EXPECT_EQ(host::posix::read_in_ring(first, sizeof first, 0), 4) << r.name;
                    EXPECT_EQ(std::string(first, 4), "abcd") << r.name;
                    host::posix::close_in_ring();
                }
            }
            ::close(folder);
        });
    }
}

TEST(Ring, TheHardLinkRuleInAWatchedPlace)
{
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root: a run as root is what the rule guards, and only root can give files to nobody";
    if (!ring_is_up_here())
        GTEST_SKIP() << "no ring on this host";
    temp_tree tree;
    for (const char* folder : {"area/root", "area/shared", "area/theirs", "elsewhere"})
        tree.make_dir(folder);
    // The folder's mode and owner are part of what is tested, so they are set outright: area/root
    // and area/shared differ in the group's write bit (0755 against 0775), and area/theirs differs
    // from area/root in its owner.
    tree.set_mode("area/root", 0755);
    tree.set_mode("area/shared", 0775);
    tree.set_mode("area/theirs", 0755);
    ASSERT_EQ(::chown(tree.path("area/theirs").c_str(), 65534, 65534), 0);
    auto upload = [&](const std::string& relative, uid_t owner, bool linked) {
        tree.write(relative, "PK upload");
        ASSERT_EQ(::chown(tree.path(relative).c_str(), owner, owner), 0);
        if (linked) {
            // The second name lies outside the folder being opened and carries the owner's number:
            // area/root/OURS.ZIP owned by 0 is also elsewhere/0-OURS.ZIP. The link raises the link
            // count of the upload itself to two, whichever name is used to open it.
            const std::string other = "elsewhere/" + std::to_string(owner) + "-" + relative.substr(relative.rfind('/') + 1);
            ASSERT_EQ(::link(tree.path(relative).c_str(), tree.path(other).c_str()), 0);
        }
    };
    upload("area/root/MINE.ZIP", 0, false);
    upload("area/root/OURS.ZIP", 0, true);
    upload("area/root/ALONE.ZIP", 65534, false);
    upload("area/root/THEIRS.ZIP", 65534, true);
    upload("area/shared/MINE.ZIP", 0, false);
    upload("area/theirs/MINE.ZIP", 65534, false);
    struct row {
        const char* name;
        const char* folder;
        const char* file;
        bool watched;
        ring_open expected;
    };
    // The two THEIRS.ZIP rows open the same file and differ only in the watched flag, so that flag
    // alone turns refused into opened. In the last two rows the file has a single link, so it is
    // the folder that leads to elsewhere, not the link count.
    const row rows[] = {
        {"root's, linked once", "area/root", "MINE.ZIP", true, ring_open::opened},
        {"root's, linked twice: the folder's owner owns it", "area/root", "OURS.ZIP", true, ring_open::opened},
        {"another's, linked once", "area/root", "ALONE.ZIP", true, ring_open::opened},
        {"another's, linked twice: a hard link planted", "area/root", "THEIRS.ZIP", true, ring_open::refused},
        {"the same where nothing is watched", "area/root", "THEIRS.ZIP", false, ring_open::opened},
        {"in a folder a group may write into: opened as before", "area/shared", "MINE.ZIP", true,
         ring_open::elsewhere},
        {"in another's folder: opened as before", "area/theirs", "MINE.ZIP", true, ring_open::elsewhere},
    };
    // In a process of its own: the places a run watches are the process's.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Comes before any row is tried, so that the threads started below find the place already
        // set for this process.
        host::trust_areas(test::dos_path(tree.path("area")).c_str());
        // The child's result travels in its exit status, as gtest failures recorded in the child
        // would not reach the parent. 0 means that all rows passed; otherwise it is the row's
        // index plus one, so a failure at index 3 gives 4. The loop stops at the first failure.
        int failed = 0;
        for (std::size_t i = 0; i < std::size(rows) && failed == 0; ++i) {
            on_a_reading_thread([&] {
                int folder = ::open(tree.path(rows[i].folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ring_file file;
                if (host::posix::open_in_ring(folder, rows[i].file, rows[i].watched, 8192, 4096, file) !=
                    rows[i].expected)
                    failed = static_cast<int>(i) + 1;
                ::close(folder);
            });
        }
        // _exit flushes no stdio buffers, so they are flushed by hand. It also runs no
        // destructors, which leaves the tree to the parent's own temp_tree object.
        std::fflush(nullptr);
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit status exists only if the child ended by exiting; one killed by a signal must fail
    // here, before WEXITSTATUS is used to pick a row.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the first row that failed: "
                                      << (WEXITSTATUS(status) ? rows[WEXITSTATUS(status) - 1].name : "none");
}

// Gives a test one tree that holds the uploads, the configuration and the output, so that two runs
// in the same test differ only in what the test changes between them.
class RingRun : public ::testing::Test {
protected:
    // The words run once reading each folder at its turn (descriptors),
    // once with threads reading ahead (each in its ring): the same bytes.
    test::run_result run(const std::vector<std::string>& words)
    {
        std::vector<std::string> all = {"/dest=" + tree.path("out.txt")};
        all.insert(all.end(), words.begin(), words.end());
        test::run_options options;
        options.env.push_back("WAFFLE=" + tree.path("static"));
        return test::run_lumbra2_both(all, tree.root(), std::move(options), tree.path("out.txt"));
    }
    // Reads out.txt, which every run names as its destination, so call it after one run and before
    // the next. The date line is taken out because it may differ between runs.
    std::string listing() const { return test::without_date_line(tree.read("out.txt")); }

    temp_tree tree;
};

TEST_F(RingRun, TheSameListingWhereTheHostHasNoIoUring)
{
    auto zips = test::legacy_zip_folder();
    auto others = test::legacy_archive_folder();
    if (!zips || !others)
        GTEST_SKIP() << "the uploads of shared/testdata are not here";
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root, to turn io_uring off for a moment (kernel.io_uring_disabled)";
    if (!ring_is_up_here())
        GTEST_SKIP() << "no ring on this host to compare with";
    // The real uploads, each in two folders of a few copies.
    tree.write("static", "files: " + tree.path("area") + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    // Counts across both source folders and both subfolders, so no two copies share a name: if
    // tnport03.zip is there, it becomes one/U0.zip and two/U1.zip. The last three characters of
    // the name are kept as the extension.
    int n = 0;
    for (const std::string& folder : {*zips, *others})
        for (const char* upload : {"tnport03.zip", "sweep162.zip", "zip221.zip", "ZN3MSGS.ZIP", "ZLL125.ZIP",
                                   "AMSTRAD.ARC", "MAILUTIL.ARC", "LADDER.ARC", "DISKINFO.LZH", "FORMAT81.LZH"}) {
            const std::string from = folder + "/" + upload;
            // The names are tried in both source folders, and one that a folder lacks is passed
            // over.
            if (!std::ifstream(from))
                continue;
            for (const char* sub : {"one", "two"}) {
                tree.write(std::string("area/") + sub + "/@access", "/access=1\r\n");
                tree.write(std::string("area/") + sub + "/U" + std::to_string(n++) + "." +
                               std::string(upload).substr(std::string(upload).size() - 3),
                           test::file_bytes(from));
            }
        }
    // Comes after the last write, since writing a file would give it a new time.
    tree.set_all_mtimes(test::fixture_time);
    const std::vector<std::string> words = {"/long", "/diz"};
    test::run_result with_ring = run(words);
    EXPECT_EQ(with_ring.status, 0);
    EXPECT_EQ(with_ring.err, "");
    const std::string listed = listing();
    // Shows that the listing has text taken from inside an archive; without this, two listings
    // that both lacked descriptions would still compare equal.
    EXPECT_NE(listed.find("   TNPORT - TelNet Interface for DOS"), std::string::npos) << "no upload described from its FILE_ID.DIZ";

    // Declared outside the block so that the second run's results outlive it. The comparisons are
    // made after the block has ended and the host's setting is back.
    std::optional<test::run_result> without;
    std::string listed_without;
    {
        io_uring_off off;
        // The skip returns from the test, and the destructor then has nothing to put back.
        if (!off.in_force())
            GTEST_SKIP() << "cannot write /proc/sys/kernel/io_uring_disabled here";
        // No thread can make a ring now, the program's no more than ours.
        EXPECT_FALSE(ring_is_up_here());
        without = run(words);
        listed_without = listing();
    }
    // Confirms that the end of the block restored the setting, so that later tests find io_uring
    // as it was.
    EXPECT_TRUE(ring_is_up_here());
    EXPECT_EQ(without->status, 0);
    EXPECT_EQ(without->err, "");
    // The printed output goes through fixed_timing on both sides, since the time a run takes
    // varies; the listings themselves must match exactly.
    EXPECT_EQ(test::fixed_timing(without->out), test::fixed_timing(with_ring.out));
    EXPECT_EQ(listed_without, listed);
}

}  // namespace
}  // namespace lumbra
