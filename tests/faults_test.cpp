// Faults of the file system met during a walk, each run as the program on a
// real tree: folders and control files that cannot be read, control files
// that are folders, entries that vanish while the walk runs, links that lead
// back up the tree, paths past the host's limit, huge descriptions files and
// a device that takes no listing. The walk goes on and lists the rest;
// listings and console text are compared whole.
#include <gtest/gtest.h>

// The tests build trees deeper than any absolute path can name, so they use
// the host directly, one folder at a time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/expected.h"
#include "support/listing_lines.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::banner;
using test::dir_line;
using test::file_line;
using test::heading;
using test::fixed_timing;
using test::run_result;
using test::temp_tree;
using test::without_date_line;

std::string yes_no(bool on) { return on ? "Yes" : "No"; }

std::string summary(bool hidden_files = false, bool hidden_dirs = false, bool banners = false)
{
    return "Screen output Direct  Bold text Yes  File times No  List dirs Yes\n"
           "Hidden files " + yes_no(hidden_files) + "  Hidden dirs " + yes_no(hidden_dirs) +
           "  Passworded dirs No  Banner files " + yes_no(banners) +
           "\n"
           "Access<=1  Privilege<=0\n"
           "Access file @access  Descriptions file @files\n";
}

// ---- Trees past the path limit, built one folder at a time ------------------

int open_folder_at(int at, const std::string& name)
{
    int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open folder " + name);
    return fd;
}

int make_folder_at(int at, const std::string& name)
{
    if (mkdirat(at, name.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make folder " + name);
    return open_folder_at(at, name);
}

void write_at(int at, const std::string& name, const std::string& contents)
{
    int fd = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
        throw std::runtime_error("cannot write " + name);
    ::close(fd);
}

// Every entry below the folder open on at gets the time, however deep.
void set_mtimes_below(int at, std::time_t when)
{
    int own = dup(at);
    DIR* dir = fdopendir(own);
    if (!dir)
        throw std::runtime_error("cannot read a folder");
    std::vector<std::string> folders;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(name);
        else {
            struct timespec times[2] = {{when, 0}, {when, 0}};
            utimensat(at, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    closedir(dir);
    for (const auto& name : folders) {
        int fd = open_folder_at(at, name);
        set_mtimes_below(fd, when);
        ::close(fd);
        struct timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(at, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

// ---- The fixture ------------------------------------------------------------

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.write("static", "files: " + area() + "\r\n");
        tree.make_dir("out");
    }

    std::string area() const { return tree.path("area"); }
    std::string listing_file() const { return tree.path("out/list.txt"); }
    std::string listing() const { return without_date_line(tree.read("out/list.txt")); }

    // The program with the listing outside the area and the given words,
    // with eight threads reading ahead of the walk: what it finds there is
    // what a walk on one thread finds.
    run_result run(const std::vector<std::string>& words, test::run_options options = {})
    {
        std::vector<std::string> all = {"/dest=" + listing_file(), "/threads=8"};
        all.insert(all.end(), words.begin(), words.end());
        options.env.push_back("WAFFLE=" + tree.path("static"));
        run_result r = test::run_lumbra2_with(all, tree.root(), std::move(options));
        r.out = fixed_timing(r.out);
        return r;
    }

    // The whole console text of a complete run whose walk wrote these lines.
    std::string console(const std::string& walk, const std::string& settings = summary()) const
    {
        return banner + settings + "Scanning from " + area() + "   Destination file " + listing_file() + "\n\n" +
               walk + "\nLumbra done, took T seconds.\n";
    }

    temp_tree tree;
};

// ---- Folders and control files that cannot be read ------------------------

TEST_F(FaultTest, UnreadableFoldersAndControlFiles)
{
    const std::string a = area();
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/@files", "closed  No way in\r\nsecret.txt  Kept from everyone\r\n");
    tree.write("area/secret.txt", "12345");
    // Neither searched nor opened: its access file cannot be reached.
    tree.write("area/closed/@access", "/access=1\r\n");
    tree.write("area/closed/inner.txt", "x");
    tree.write("area/closed/deeper/@access", "/access=1\r\n");
    // Its files can be opened by name, but the folder cannot be searched.
    tree.write("area/listless/@access", "/access=1\r\n");
    tree.write("area/listless/@files", "inner.txt  Never shown\r\n");
    tree.write("area/listless/inner.txt", "x");
    tree.write("area/listless/sub/@access", "/access=1\r\n");
    tree.write("area/lockacc/@access", "/access=1\r\n");
    tree.write("area/lockacc/l.txt", "x");
    tree.write("area/lockfiles/@access", "/access=1\r\n");
    tree.write("area/lockfiles/@files", "m.txt  Never shown\r\n");
    tree.write("area/lockfiles/m.txt", "mm");
    tree.write("area/zeta/@access", "/access=1\r\n");
    tree.write("area/zeta/z.txt", "zzz");
    tree.set_all_mtimes(test::fixture_time);
    // Everything else open to every user; the listing's folder writable.
    tree.set_mode("", 0755);
    tree.set_mode("static", 0644);
    tree.set_mode("out", 0777);
    tree.set_mode("area/secret.txt", 0);
    tree.set_mode("area/closed", 0);
    tree.set_mode("area/listless", 0111);
    tree.set_mode("area/lockacc/@access", 0);
    tree.set_mode("area/lockfiles/@files", 0);

    // Root reads everything; the modes bind an ordinary user only.
    test::run_options options;
    if (test::running_as_root())
        options.uid = 65534;
    run_result r = run({}, options);
    if (r.status == 126)
        GTEST_SKIP() << "cannot run the program as the user nobody (65534)";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, console(a + "  access=1, done\n" +                                 //
                             a + "/closed  skipping ['@access' not found]\n" +          //
                             a + "/listless  access=1, done\n" +                        //
                             a + "/lockacc  skipping ['@access' not found]\n" +         //
                             a + "/lockfiles  access=1, '@files' not found, done\n" +   //
                             a + "/zeta  access=1, '@files' not found, done\n"));
    EXPECT_EQ(listing(), "<date line>" + heading(a) + dir_line("closed", "No way in") + dir_line("listless") +
                             dir_line("lockacc") + dir_line("lockfiles") +
                             file_line("secret.txt", 5, "Kept from everyone") + dir_line("zeta") +
                             heading(a + "/listless") + heading(a + "/lockfiles") + file_line("m.txt", 2) +
                             heading(a + "/zeta") + file_line("z.txt", 3));
}

TEST_F(FaultTest, ControlFilesThatAreFoldersWithHiddenEntriesShown)
{
    // With hidden files and folders shown, a control file that is a folder
    // is listed and walked like any other folder of its directory.
    const std::string a = area();
    tree.write("area/@access", "/access=1\r\n");
    tree.make_dir("area/@files");
    tree.make_dir("area/@banner");
    tree.write("area/a.txt", "a");
    tree.make_dir("area/noacc/@access");
    tree.write("area/noacc/@access/@access", "/access=1\r\n");
    tree.write("area/noacc/b.txt", "b");
    tree.write("area/nodesc/@access", "/access=1\r\n");
    tree.write("area/nodesc/@files/@access", "/access=1\r\n");
    tree.write("area/nodesc/c.txt", "c");
    // A link to a folder stands for the folder.
    tree.write("area/linked/@access", "/access=1\r\n");
    tree.make_dir("area/elsewhere");
    tree.symlink("../elsewhere", "area/linked/@files");
    tree.set_all_mtimes(test::fixture_time);

    run_result r = run({"/hfiles", "/hdirs", "/banner"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, console(a + "  access=1, '@files' not found, done\n" +                      //
                                 a + "/@banner  skipping ['@access' not found]\n" +             //
                                 a + "/@files  skipping ['@access' not found]\n" +              //
                                 a + "/elsewhere  skipping ['@access' not found]\n" +           //
                                 a + "/linked  access=1, '@files' not found, done\n" +          //
                                 a + "/linked/@files  skipping ['@access' not found]\n" +       //
                                 a + "/noacc  skipping ['@access' not found]\n" +               //
                                 a + "/nodesc  access=1, '@files' not found, done\n" +          //
                                 a + "/nodesc/@files  access=1, '@files' not found, done\n",
                             summary(true, true, true)));
    EXPECT_EQ(listing(), "<date line>" + heading(a) + file_line("@access", 11) + dir_line("@banner") +
                             dir_line("@files") + file_line("a.txt", 1) + dir_line("elsewhere") +
                             dir_line("linked") + dir_line("noacc") + dir_line("nodesc") + heading(a + "/linked") +
                             file_line("@access", 11) + dir_line("@files") + heading(a + "/nodesc") +
                             file_line("@access", 11) + dir_line("@files") + file_line("c.txt", 1) +
                             heading(a + "/nodesc/@files") + file_line("@access", 11));
}

// ---- Entries that vanish between the two searches of a directory ----------

TEST_F(FaultTest, EntriesRemovedWhileTheWalkRuns)
{
    // The walk waits in a's access file (a FIFO) while the test takes an
    // entry away; both searches of the root have started by then.
    const std::string a = area();
    struct row {
        const char* name;
        std::vector<std::string> removed;
        bool a_has_sub;       // a holds a folder when the walk starts
        std::string walk;     // the console lines after the root's
        std::string entries;  // the sections after the root's
    } rows[] = {
        {"a later folder",
         {"area/b"},
         false,
         a + "/a  access=1, done\n" + a + "/b  skipping ['@access' not found]\n" + a +
             "/d  access=1, '@files' not found, done\n",
         heading(a + "/a") + file_line("x.txt", 1, "Described") + heading(a + "/d") + file_line("y.txt", 2)},
        {"a later file",
         {"area/c.txt"},
         false,
         a + "/a  access=1, done\n" + a + "/b  access=1, '@files' not found, done\n" + a +
             "/d  access=1, '@files' not found, done\n",
         heading(a + "/a") + file_line("x.txt", 1, "Described") + heading(a + "/b") + file_line("w.txt", 4) +
             heading(a + "/d") + file_line("y.txt", 2)},
        {"the folder being judged",
         {"area/a"},
         false,
         a + "/a  access=1, '@files' not found, done\n" + a + "/b  access=1, '@files' not found, done\n" + a +
             "/d  access=1, '@files' not found, done\n",
         heading(a + "/a") + heading(a + "/b") + file_line("w.txt", 4) + heading(a + "/d") + file_line("y.txt", 2)},
        {"a file and a folder of the folder being judged",
         {"area/a/x.txt", "area/a/sub"},
         true,
         a + "/a  access=1, done\n" + a + "/b  access=1, '@files' not found, done\n" + a +
             "/d  access=1, '@files' not found, done\n",
         heading(a + "/a") + heading(a + "/b") + file_line("w.txt", 4) + heading(a + "/d") + file_line("y.txt", 2)},
    };
    for (const auto& row : rows) {
        std::filesystem::remove_all(tree.path("area"));
        tree.write("area/@access", "/access=1\r\n");
        tree.make_dir("area/a");
        test::make_fifo(tree.path("area/a/@access"));
        tree.write("area/a/@files", "x.txt  Described\r\n");
        tree.write("area/a/x.txt", "x");
        if (row.a_has_sub)
            tree.write("area/a/sub/@access", "/access=1\r\n");
        tree.write("area/b/@access", "/access=1\r\n");
        tree.write("area/b/w.txt", "wwww");
        tree.write("area/c.txt", "ccc");
        tree.write("area/d/@access", "/access=1\r\n");
        tree.write("area/d/y.txt", "yy");
        tree.set_all_mtimes(test::fixture_time);

        test::run_options options;
        options.while_running = [&](int) {
            int writer = test::hold_fifo_writer(tree.path("area/a/@access"));
            for (const auto& gone : row.removed)
                std::filesystem::remove_all(tree.path(gone));
            const std::string line = "/access=1\r\n";
            if (::write(writer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                ADD_FAILURE() << row.name << ": cannot write the access line";
            test::close_fd(writer);
        };
        run_result r = run({}, options);
        EXPECT_EQ(r.status, 0) << row.name;
        EXPECT_EQ(r.err, "") << row.name;
        EXPECT_EQ(r.out, console(a + "  access=1, '@files' not found, done\n" + row.walk)) << row.name;
        EXPECT_EQ(listing(), "<date line>" + heading(a) + dir_line("a") + dir_line("b") + file_line("c.txt", 3) +
                                 dir_line("d") + row.entries)
            << row.name;
    }
}

TEST_F(FaultTest, FoldersChangedBetweenTheListingAndTheDescent)
{
    // A new-files listing with banners starts the root's section at its
    // first new file, after the root's entries were read: the walk waits
    // there in the root's banner (a FIFO) while the test changes the root.
    // The descent then goes by what the root holds once its section is done.
    const std::string a = area();
    const std::string walk_top = a + "  access=1, '@files' not found, adding @banner, done\n";
    struct row {
        const char* name;
        std::vector<std::string> removed;
        std::vector<std::string> added;  // folders, each with an access file and one file
        std::string walk;                // the console lines after the root's
        std::string sections;            // the sections after the root's
    } rows[] = {
        {"nothing changed", {}, {}, a + "/b  access=1, '@files' not found, done\n" + a + "/d  access=1, '@files' not found, done\n",
         heading(a + "/b") + file_line("w.txt", 4) + heading(a + "/d") + file_line("y.txt", 2)},
        {"a folder gained", {}, {"area/c"},
         a + "/b  access=1, '@files' not found, done\n" + a + "/c  access=1, '@files' not found, done\n" + a +
             "/d  access=1, '@files' not found, done\n",
         heading(a + "/b") + file_line("w.txt", 4) + heading(a + "/c") + file_line("new.txt", 3) + heading(a + "/d") +
             file_line("y.txt", 2)},
        {"a folder lost", {"area/b"}, {}, a + "/d  access=1, '@files' not found, done\n",
         heading(a + "/d") + file_line("y.txt", 2)},
        {"Folders differing only in case gained", {}, {"area/B", "area/D"},
         a + "/b  access=1, '@files' not found, done\n" + a + "/b  access=1, '@files' not found, done\n" + a +
             "/d  access=1, '@files' not found, done\n" + a + "/d  access=1, '@files' not found, done\n",
         heading(a + "/b") + file_line("new.txt", 3) + heading(a + "/b") + file_line("w.txt", 4) + heading(a + "/d") +
             file_line("new.txt", 3) + heading(a + "/d") + file_line("y.txt", 2)},
    };
    const std::string settings = "Screen output Direct  Bold text Yes  File times No  List dirs Yes\n"
                                 "Hidden files No  Hidden dirs No  Passworded dirs No  Banner files Yes\n"
                                 "Access<=1  Privilege<=0\n"
                                 "New within 32767 days\n"
                                 "Access file @access  Descriptions file @files\n";
    for (const auto& row : rows) {
        std::filesystem::remove_all(tree.path("area"));
        tree.write("area/@access", "/access=1\r\n");
        test::make_fifo(tree.path("area/@banner"));
        tree.write("area/b/@access", "/access=1\r\n");
        tree.write("area/b/w.txt", "wwww");
        tree.write("area/c.txt", "ccc");
        tree.write("area/d/@access", "/access=1\r\n");
        tree.write("area/d/y.txt", "yy");
        tree.set_all_mtimes(test::fixture_time);

        test::run_options options;
        options.while_running = [&](int) {
            int writer = test::hold_fifo_writer(tree.path("area/@banner"));
            for (const auto& gone : row.removed)
                std::filesystem::remove_all(tree.path(gone));
            for (const auto& made : row.added) {
                tree.write(made + "/@access", "/access=1\r\n");
                tree.write(made + "/new.txt", "nnn");
                tree.set_mtime(made + "/new.txt", test::fixture_time);
            }
            const std::string line = "Banner\r\n";
            if (::write(writer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                ADD_FAILURE() << row.name << ": cannot write the banner";
            test::close_fd(writer);
        };
        run_result r = run({"/new=32767", "/banner"}, options);
        EXPECT_EQ(r.status, 0) << row.name;
        EXPECT_EQ(r.err, "") << row.name;
        EXPECT_EQ(r.out, console(walk_top + row.walk, settings)) << row.name;
        EXPECT_EQ(listing(), "<date line>" + heading(a) + "Banner\r\n\r\n" + file_line("c.txt", 3) + row.sections)
            << row.name;
    }
}

// ---- Descriptors held by a deep walk ---------------------------------------

// The descriptors a process holds open, and what each one is.
std::vector<std::string> open_descriptors(int pid)
{
    std::vector<std::string> held;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::error_code ec;
        held.push_back(e.path().filename().string() + " -> " + std::filesystem::read_symlink(e.path(), ec).string());
    }
    std::sort(held.begin(), held.end());
    return held;
}

TEST_F(FaultTest, DeepWalkHoldsOneFolderOpenAtATime)
{
    // The walk waits in the access file (a FIFO) of a folder one level or
    // forty levels down; either way it holds that folder and the FIFO open,
    // and nothing for the levels above.
    std::vector<std::string> held[2];
    const int depths[2] = {1, 40};
    for (int i = 0; i < 2; ++i) {
        std::filesystem::remove_all(tree.path("area"));
        tree.write("area/@access", "/access=1\r\n");
        std::string deepest = "area";
        for (int level = 0; level < depths[i]; ++level) {
            deepest += "/d";
            tree.write(deepest + "/@access", "/access=1\r\n");
            tree.write(deepest + "/x.txt", "x");
        }
        test::make_fifo(tree.path(deepest + "/@fifo"));
        std::filesystem::rename(tree.path(deepest + "/@fifo"), tree.path(deepest + "/@access"));
        tree.set_all_mtimes(test::fixture_time);

        test::run_options options;
        options.while_running = [&](int pid) {
            int writer = test::hold_fifo_writer(tree.path(deepest + "/@access"));
            // The program's open of the FIFO returns once the writer is
            // there; its descriptor shows a moment later.
            auto holds_fifo = [&] {
                for (const auto& fd : held[i])
                    if (fd.find("/@access") != std::string::npos)
                        return true;
                return false;
            };
            for (int tries = 0; tries < 5000; ++tries) {
                held[i] = open_descriptors(pid);
                if (holds_fifo())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const std::string line = "/access=1\r\n";
            if (::write(writer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                ADD_FAILURE() << depths[i] << ": cannot write the access line";
            test::close_fd(writer);
        };
        run_result r = run({}, options);
        EXPECT_EQ(r.status, 0) << depths[i];
        EXPECT_EQ(r.err, "") << depths[i];
        std::string deepest_shown = tree.path(deepest);
        EXPECT_NE(r.out.find(deepest_shown + "  access=1, '@files' not found, done\n"), std::string::npos)
            << depths[i];
    }
    auto folders_held = [](const std::vector<std::string>& fds, const std::string& below) {
        std::vector<std::string> folders;
        for (const auto& fd : fds)
            if (fd.find(below) != std::string::npos && fd.find("/@access") == std::string::npos)
                folders.push_back(fd.substr(fd.find(below)));
        return folders;
    };
    const std::string area_path = area();
    EXPECT_EQ(folders_held(held[0], area_path), std::vector<std::string>{area_path + "/d"});
    std::string forty = area_path;
    for (int level = 0; level < 40; ++level)
        forty += "/d";
    EXPECT_EQ(folders_held(held[1], area_path), std::vector<std::string>{forty});
    EXPECT_EQ(held[0].size(), held[1].size());
}

// ---- Links that lead back up the tree ----------------------------------------

TEST_F(FaultTest, LinksToFoldersOnTheWalkPathAreLoops)
{
    const std::string a = area();
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/a/@access", "/access=1\r\n");
    tree.write("area/a/b/@access", "/access=1\r\n");
    tree.write("area/a/b/inb.txt", "bb");
    tree.symlink("../..", "area/a/b/top");
    tree.symlink(".", "area/a/self");
    tree.symlink("..", "area/a/up");
    // A link to a folder that is not on the walk path is walked again.
    tree.write("area/c/@access", "/access=1\r\n");
    tree.symlink("../a/b", "area/c/to_b");
    // A link that leads nowhere is passed over in both searches.
    tree.symlink("nowhere", "area/gone");
    tree.set_all_mtimes(test::fixture_time);

    run_result r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, console(a + "  access=1, '@files' not found, done\n" +      //
                             a + "/a  access=1, '@files' not found, done\n" +    //
                             a + "/a/b  access=1, '@files' not found, done\n" +  //
                             a + "/a/b/top  skipping [loop]\n" +                 //
                             a + "/a/self  skipping [loop]\n" +                  //
                             a + "/a/up  skipping [loop]\n" +                    //
                             a + "/c  access=1, '@files' not found, done\n" +    //
                             a + "/c/to_b  access=1, '@files' not found, done\n" +
                             a + "/c/to_b/top  skipping [loop]\n"));
    std::string b_entries = file_line("inb.txt", 2) + dir_line("top");
    EXPECT_EQ(listing(), "<date line>" + heading(a) + dir_line("a") + dir_line("c") + heading(a + "/a") +
                             dir_line("b") + dir_line("self") + dir_line("up") + heading(a + "/a/b") + b_entries +
                             heading(a + "/c") + dir_line("to_b") + heading(a + "/c/to_b") + b_entries);
}

// ---- Paths past the host's limit ---------------------------------------------

TEST_F(FaultTest, PathsPastTheHostLimitAreSkipped)
{
    // The longest path the walker opens is a directory's path and
    // "@access": it must stay under 4096 characters with its terminating
    // zero. A chain of long folder names ends in a folder whose path leaves
    // exactly room for it, next to one whose path is one character longer.
    const std::string a = area();
    const std::size_t root_size = a.size() + 1;  // with its trailing separator
    const std::size_t level_name = 200;
    const std::size_t levels = (4086 - root_size) / (level_name + 1);
    const std::size_t fits = 4087 - root_size - levels * (level_name + 1);
    ASSERT_GE(fits, 1u);
    const std::string last_fitting(fits, 'y'), too_long(fits + 1, 'z');

    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/zz/@access", "/access=1\r\n");
    tree.write("area/zz/z.txt", "z");
    int fd = open_folder_at(AT_FDCWD, area());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < levels; ++i) {
        names.push_back(std::string(level_name, static_cast<char>('a' + i % 24)));
        int next = make_folder_at(fd, names.back());
        ::close(fd);
        fd = next;
        write_at(fd, "@access", "/access=1\r\n");
    }
    int fitting = make_folder_at(fd, last_fitting);
    write_at(fitting, "@access", "/access=1\r\n");
    write_at(fitting, "f.txt", "fff");
    int sub = make_folder_at(fitting, "s");
    write_at(sub, "@access", "/access=1\r\n");
    ::close(sub);
    ::close(fitting);
    int longer = make_folder_at(fd, too_long);
    write_at(longer, "@access", "/access=1\r\n");
    write_at(longer, "g.txt", "g");
    ::close(longer);
    ::close(fd);
    int top = open_folder_at(AT_FDCWD, tree.root());
    set_mtimes_below(top, test::fixture_time);
    ::close(top);

    // The same host paths reached through a drive letter: the DOS paths are
    // shorter, the host's are what must fit.
    struct variant {
        const char* name;
        std::vector<std::string> words, env;
        std::string shown_root, scanning;
    } variants[] = {
        {"host path", {}, {}, a, a},
        {"drive letter", {"/dir=d:\\"}, {"LUMBRA_DRIVE_D=" + a}, "", "/"},
    };
    const std::string done = "  access=1, '@files' not found, done\n";
    for (const auto& v : variants) {
        const std::string& root = v.shown_root;
        std::string walk = root + done, sections = heading(root) + dir_line(names[0]) + dir_line("zz");
        std::string shown = root;
        for (std::size_t i = 0; i < levels; ++i) {
            shown += "/" + names[i];
            walk += shown + done;
            sections += heading(shown) + (i + 1 < levels ? dir_line(names[i + 1])
                                                          : dir_line(last_fitting) + dir_line(too_long));
        }
        walk += shown + "/" + last_fitting + done;
        walk += shown + "/" + last_fitting + "/s  skipping [path too long]\n";
        walk += shown + "/" + too_long + "  skipping [path too long]\n";
        walk += root + "/zz" + done;
        sections += heading(shown + "/" + last_fitting) + file_line("f.txt", 3) + dir_line("s");
        sections += heading(root + "/zz") + file_line("z.txt", 1);

        test::run_options options;
        options.env = v.env;
        run_result r = run(v.words, options);
        EXPECT_EQ(r.status, 0) << v.name;
        EXPECT_EQ(r.err, "") << v.name;
        EXPECT_EQ(r.out, banner + summary() + "Scanning from " + v.scanning + "   Destination file " +
                             listing_file() + "\n\n" + walk + "\nLumbra done, took T seconds.\n")
            << v.name;
        EXPECT_EQ(listing(), "<date line>" + sections) << v.name;
    }
    ASSERT_EQ(a.size() + levels * (level_name + 1) + 1 + last_fitting.size() + 1 + 7, 4095u);
}

// ---- A descriptions file of megabytes ------------------------------------------

TEST_F(FaultTest, DescriptionsFileOfMegabytesWithVeryLongLines)
{
    // Lines of 100,000 characters are read in pieces of 254, each piece
    // taken apart as a line of its own: a piece that begins with a file's
    // name describes that file.
    const std::size_t line_length = 100000, piece = 254;
    const std::string a = area();
    std::string files;
    std::vector<std::pair<std::string, std::string>> described;  // name, description shown
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.zip", i);
        std::string text = "Description of file " + std::to_string(i) + " which runs past forty-four characters";
        // Half the lines go on in letters, which give pieces of one long
        // name, the other half in blanks, which give no entry.
        char filler = i % 2 ? ' ' : 'x';
        std::string line = std::string(name) + "  " + text;
        line.resize(line_length, filler);
        described.push_back({name, text.substr(0, 44)});
        if (i % 4 == 0) {
            // A piece of its own for another file, somewhere inside the line.
            char other[16];
            std::snprintf(other, sizeof other, "p%02d.txt", i);
            std::string own = "Piece " + std::to_string(7 + i) + " of line " + std::to_string(i) + ", 44 characters long.";
            own.resize(44, '.');
            std::string start = std::string(other) + "   " + own;
            line.replace((7 + i) * piece, start.size(), start);
            described.push_back({other, own});
        }
        files += line + "\r\n";
        if (i == 20)
            files += "  short.txt\tA short line between the long ones\r\n";
    }
    files += "last.txt The last line, after megabytes\r\n";
    ASSERT_GT(files.size(), 4000000u);
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/@files", files);
    described.push_back({"short.txt", "A short line between the long ones"});
    described.push_back({"last.txt", "The last line, after megabytes"});
    // The 15 letters that begin each piece of letters name a file as well.
    described.push_back({std::string(15, 'x'), std::string(44, 'x')});
    std::vector<std::pair<std::string, std::string>> lines;  // name, entry line
    for (const auto& [name, text] : described) {
        tree.write("area/" + name, "1");
        lines.push_back({name, file_line(name, 1, text)});
    }
    // A file the descriptions file does not name.
    tree.write("area/plain.txt", "22");
    lines.push_back({"plain.txt", file_line("plain.txt", 2)});
    std::sort(lines.begin(), lines.end());
    std::string entries;
    for (const auto& line : lines)
        entries += line.second;
    tree.set_all_mtimes(test::fixture_time);

    run_result r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, console(a + "  access=1, done\n"));
    EXPECT_EQ(listing(), "<date line>" + heading(a) + entries);
}

// ---- A device that takes no listing --------------------------------------------

TEST_F(FaultTest, FullDeviceStillWalksTheWholeTree)
{
    // A banner of megabytes makes the listing fail while the walk is still
    // under way; every directory is still visited, and the failure is
    // reported once at the end, instead of the closing message.
    const std::string a = area();
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/@banner", std::string(3 * 1024 * 1024, 'b') + "\r\n");
    tree.write("area/games/@access", "/access=1\r\n");
    tree.write("area/games/pong.zip", "p");
    tree.write("area/secret/@access", "/access=9\r\n");
    tree.write("area/zoo/@access", "/access=1\r\n");
    tree.set_all_mtimes(test::fixture_time);

    test::run_options options;
    options.env = {"TZ=UTC", "WAFFLE=" + tree.path("static")};
    options.cwd = tree.root();
    run_result r = test::run_program({LUMBRA2_BINARY, "/dest=/dev/full", "/banner"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not write destination file '\\dev\\full'\n");
    EXPECT_EQ(r.out, banner + summary(false, false, true) + "Scanning from " + a +
                         "   Destination file /dev/full\n\n" + a + "  access=1, '@files' not found, adding @banner, done\n" +
                         a + "/games  access=1, '@files' not found, done\n" + a +
                         "/secret  skipping [access too high]\n" + a + "/zoo  access=1, '@files' not found, done\n");
}

}  // namespace
}  // namespace lumbra
