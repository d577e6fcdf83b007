// Folders read before the walk gets to them, on real trees: what a folder
// read in one go holds (each control file there, not there or left for the
// walk; the entries and their status), that a search through it finds what
// a search at the walk's turn finds, and that the threads reading ahead
// hand every folder to a walk in its order, for any number of threads.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "console/host.h"
#include "listing/decided_folder.h"
#include "run/folder_source.h"
#include "run/settings.h"
#include "support/expected.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::temp_tree;
using part = host::folder::part;

std::string dos(const std::string& path) { return test::dos_path(path) + "\\"; }

// Names starting with '.' or '@' get no line, and no such folder is entered.
const host::entry_rules rules;

bool listed(const char* name, bool is_folder) { return rules.listed(name, is_folder); }

host::read_plan plan_of(bool banners, bool banner_after_entries = false)
{
    host::read_plan plan;
    plan.access_name = "@access";
    plan.desc_name = "@files";
    plan.banner_name = banners ? "@banner" : "";
    plan.banner_after_entries = banner_after_entries;
    plan.longest_appended = 8;
    return plan;
}

// The reading threads' job: the folder read as the plan says, no more.
host::folder_job reading(const host::read_plan& plan)
{
    return [plan](const char* dos_path, host::open_status& status, const std::vector<host::folder_id>& above,
                  const host::posix::folder_place* in) { return host::read_folder(dos_path, plan, status, above, in); };
}

// Every entry a search of the folder finds, as the walk looks at it: its
// name and kind, and for the entries that get a line their size and times.
std::string searched(const host::folder& dir)
{
    std::string seen;
    host::search_record r;
    for (int rc = dir.find_every(r); rc == 0; rc = host::find_next(r)) {
        seen += r.name;
        seen += r.attrib & host::attr_directory ? "/" : "";
        if (listed(r.name, r.attrib & host::attr_directory)) {
            if (host::entry_details(r)) {
                char text[96];
                std::snprintf(text, sizeof text, " %lld %04x %04x %lld.%09lld", static_cast<long long>(r.size),
                              r.date, r.time, static_cast<long long>(r.modified.seconds),
                              static_cast<long long>(r.modified.nanoseconds));
                seen += text;
            } else {
                seen += " unreadable";
            }
        }
        seen += "\n";
    }
    return seen;
}

std::string text_of(const host::folder& dir, const char* name)
{
    host::text_stream in = dir.open_text(name);
    if (!in)
        return "<none>";
    std::string text;
    for (int c; (c = in->read_char()) >= 0;)
        text += static_cast<char>(c);
    return text;
}

// With /diz the run reads ahead the FILE_ID.DIZ of the archives the table
// leaves undescribed; here the table describes DESC.ZIP and nothing else.
bool undescribed_zip(const char* name, bool is_folder)
{
    std::string_view n(name);
    if (is_folder || n == "DESC.ZIP" || n.size() < 4 || (n.substr(n.size() - 4) != ".ZIP" && n.substr(n.size() - 4) != ".zip"))
        return false;
    return true;
}

// The run's settings with /diz, for as long as it is held.
struct with_diz {
    with_diz() { run_settings.diz_descriptions = 1; }
    ~with_diz() { reset_run_settings(); }
};

// The run's job: the folder read and decided ahead of the walk.
host::folder_job deciding()
{
    host::read_plan plan = plan_of(false);
    return [plan](const char* dos_path, host::open_status& status, const std::vector<host::folder_id>& above,
                  const host::posix::folder_place* in) { return read_and_decide(plan, {true, false}, dos_path, status, above, in); };
}

host::folder_read read_deciding(const std::string& dos_path, host::open_status& status)
{
    return deciding()(dos_path.c_str(), status, {}, nullptr);
}

// The description each undescribed archive's line takes from its
// FILE_ID.DIZ: decided ahead of the walk ("ahead:") or at its turn
// ("now:"), its text or none.
std::string dizzes(host::folder_read& read)
{
    const auto* ahead = static_cast<const decided_folder*>(read.made.get());
    bool was_ahead = ahead && ahead->complete();
    if (!read.made)
        read.made = std::make_shared<decided_folder>(walk_interest{true, false});
    decided_folder& made = *std::static_pointer_cast<decided_folder>(read.made);
    decide_folder(*read.dir, made, plan_of(false).rules, true);
    std::string seen;
    std::vector<std::string_view> more;
    for (std::size_t i = 0; i < made.listed(); ++i) {
        decided_entry e = made.entry(i, more);
        std::string name(e.name);
        if (!undescribed_zip(name.c_str(), e.directory))
            continue;
        seen += name + (was_ahead ? " ahead: " : " now: ") + std::string(e.description.value_or("<none>")) + "\n";
    }
    return seen;
}

// A ZIP made by tests/support/archives.py, with one member.
void make_zip(const temp_tree& tree, const std::string& relative, const std::string& member, const std::string& bytes)
{
    tree.write("member", bytes);
    std::string command = "python3 '" + std::string(LUMBRA2_SOURCE_DIR) + "/tests/support/archives.py' zip '" +
                          tree.path(relative) + "' '" + member + "' '" + tree.path("member") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::remove(tree.path("member").c_str());
}

std::string joined(const std::vector<std::string>& names)
{
    std::string all;
    for (const auto& n : names)
        all += n + " ";
    return all;
}

TEST(ReadFolder, EachControlFileThereNotThereOrLeftForTheWalk)
{
    host::open_status status;
    const std::string big(1100000, 'd');
    struct row {
        const char* name;
        void (*make)(const temp_tree&, const std::string& big);
        bool banner_after_entries;
        part access, desc, banner;
        bool entries;
        std::string sub_directories;
    } rows[] = {
        {"regular files", [](const temp_tree&, const std::string&) {}, false, part::there, part::there, part::there,
         true, "alpha Beta "},
        {"no access file: nothing more is read",
         [](const temp_tree& t, const std::string&) { std::remove(t.path("area/@access").c_str()); }, false,
         part::not_there, part::not_read, part::not_read, false, ""},
        {"access file of another spelling",
         [](const temp_tree& t, const std::string&) {
             std::rename(t.path("area/@access").c_str(), t.path("area/@ACCESS").c_str());
         },
         false, part::there, part::there, part::there, true, "alpha Beta "},
        {"no descriptions file", [](const temp_tree& t, const std::string&) { std::remove(t.path("area/@files").c_str()); },
         false, part::there, part::not_there, part::there, true, "alpha Beta "},
        {"descriptions file that is a folder",
         [](const temp_tree& t, const std::string&) {
             std::remove(t.path("area/@files").c_str());
             t.make_dir("area/@files");
         },
         false, part::there, part::not_there, part::there, true, "alpha Beta "},
        {"access FIFO: the walk waits in it, and reads the rest after it",
         [](const temp_tree& t, const std::string&) {
             std::remove(t.path("area/@access").c_str());
             test::make_fifo(t.path("area/@access"));
         },
         false, part::not_read, part::not_read, part::not_read, false, ""},
        {"descriptions file a link: the walk opens it",
         [](const temp_tree& t, const std::string&) {
             std::rename(t.path("area/@files").c_str(), t.path("area/files.bbs").c_str());
             t.symlink("files.bbs", "area/@files");
         },
         false, part::there, part::not_read, part::not_read, false, ""},
        {"banner FIFO before the entries",
         [](const temp_tree& t, const std::string&) {
             std::remove(t.path("area/@banner").c_str());
             test::make_fifo(t.path("area/@banner"));
         },
         false, part::there, part::there, part::not_read, false, ""},
        {"banner FIFO after the entries (new files)",
         [](const temp_tree& t, const std::string&) {
             std::remove(t.path("area/@banner").c_str());
             test::make_fifo(t.path("area/@banner"));
         },
         true, part::there, part::there, part::not_read, true, "alpha Beta "},
        {"descriptions file over a megabyte",
         [](const temp_tree& t, const std::string& b) { t.write("area/@files", b); }, false, part::there,
         part::not_read, part::not_read, false, ""},
    };
    for (const auto& r : rows) {
        temp_tree tree;
        tree.write("area/@access", "/access=1\r\n");
        tree.write("area/@files", "A.TXT  A file\r\n");
        tree.write("area/@banner", "Welcome\r\n");
        tree.write("area/A.TXT", "a");
        tree.write("area/b.zip", "bbbb");
        tree.make_dir("area/alpha");
        tree.make_dir("area/Beta");
        tree.make_dir("area/.git");
        tree.make_dir("area/@hid");
        tree.symlink("nowhere", "area/dangling");
        tree.symlink("A.TXT", "area/to_a");
        r.make(tree, big);
        tree.set_all_mtimes(test::fixture_time);
        tree.settle();

        std::unique_ptr<host::folder> ahead =
            host::read_folder(dos(tree.path("area")).c_str(), plan_of(true, r.banner_after_entries), status);
        ASSERT_TRUE(ahead) << r.name;
        EXPECT_EQ(ahead->ahead_part("@access"), r.access) << r.name;
        EXPECT_EQ(ahead->ahead_part("@files"), r.desc) << r.name;
        EXPECT_EQ(ahead->ahead_part("@banner"), r.banner) << r.name;
        EXPECT_EQ(ahead->entries_ahead(), r.entries) << r.name;
        EXPECT_EQ(joined(ahead->ahead_sub_directories()), r.sub_directories) << r.name;

        // What the walk gets from it is what it gets at its turn. FIFOs are
        // not opened here: nobody writes them.
        std::unique_ptr<host::folder> now = host::open_folder(dos(tree.path("area")).c_str());
        ASSERT_TRUE(now) << r.name;
        EXPECT_EQ(searched(*ahead), searched(*now)) << r.name;
        if (r.access == part::there) {
            EXPECT_EQ(text_of(*ahead, "@access"), text_of(*now, "@access")) << r.name;
        }
        if (r.desc == part::there || r.desc == part::not_there) {
            EXPECT_EQ(text_of(*ahead, "@files"), text_of(*now, "@files")) << r.name;
        }
        if (r.banner == part::there) {
            EXPECT_EQ(text_of(*ahead, "@banner"), text_of(*now, "@banner")) << r.name;
        }
    }
}

TEST(ReadFolder, AHugeFolderIsLookedAtOnItsThreadsAndARefusedOneNotAtAll)
{
    host::open_status status;
    temp_tree tree;
    tree.write("area/@access", "/access=1\r\n");
    // Over a MiB of descriptions, within what its entries allow.
    std::string descriptions;
    for (int i = 0; i < 10000; ++i) {
        std::string name = std::to_string(i);
        name += ".txt";
        tree.write("area/" + name, std::string(static_cast<std::size_t>(i % 7), 'x'));
        descriptions += name;
        descriptions.append(1, ' ').append(106, 'd').append("\r\n");
    }
    tree.write("area/@files", descriptions);
    tree.make_dir("area/sub");
    tree.settle();
    auto now = host::open_folder(dos(tree.path("area")).c_str());
    ASSERT_TRUE(now);
    const std::string expected = searched(*now);
    struct row {
        const char* name;
        int threads;
        bool refused;
        part desc;
        bool entries;
        std::string sub_directories;
    } rows[] = {
        {"one thread: the descriptions are left for the walk", 1, false, part::not_read, false, ""},
        {"four threads share the looks and read the descriptions", 4, false, part::there, true, "sub "},
        {"refused: nothing past the access file", 4, true, part::not_read, false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        host::read_plan plan = plan_of(false);
        plan.threads = r.threads;
        plan.lets_in = [&r](std::string_view access) { return !r.refused && access == "/access=1\r\n"; };
        auto dir = host::read_folder(dos(tree.path("area")).c_str(), plan, status);
        ASSERT_TRUE(dir);
        EXPECT_EQ(dir->ahead_part("@access"), part::there);
        EXPECT_EQ(dir->ahead_part("@files"), r.desc);
        EXPECT_EQ(dir->entries_ahead(), r.entries);
        EXPECT_EQ(joined(dir->ahead_sub_directories()), r.sub_directories);
        EXPECT_EQ(searched(*dir), expected);
    }
}

TEST(ReadFolder, ControlFilesReadAheadKeepTheirIdentity)
{
    host::open_status status;
    temp_tree tree;
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/@banner", "Welcome\r\n");
    tree.settle();
    auto ahead = host::read_folder(dos(tree.path("area")).c_str(), plan_of(true), status);
    auto now = host::open_folder(dos(tree.path("area")).c_str());
    ASSERT_TRUE(ahead && now);
    host::file_id a{}, b{};
    host::text_stream from_ahead = ahead->open_text("@banner");
    host::text_stream from_now = now->open_text("@banner");
    ASSERT_TRUE(from_ahead && from_now);
    ASSERT_TRUE(from_ahead->identity(a));
    ASSERT_TRUE(from_now->identity(b));
    EXPECT_EQ(a, b);
    // Handed on once: asked again, it is opened through the folder.
    EXPECT_EQ(text_of(*ahead, "@banner"), "Welcome\n");
}

TEST(ReadFolder, ALoopIsReadNoFurtherAndAChangeIsSeen)
{
    host::open_status status;
    temp_tree tree;
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/a.txt", "a");
    tree.settle();
    auto first = host::read_folder(dos(tree.path("area")).c_str(), plan_of(false), status);
    ASSERT_TRUE(first);
    host::folder_id id;
    ASSERT_TRUE(first->identity(id));
    auto again = host::read_folder(dos(tree.path("area")).c_str(), plan_of(false), status, {id});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ahead_part("@access"), part::not_read);
    EXPECT_FALSE(again->entries_ahead());

    // Read in the tick of its last change, a folder is read again at its
    // turn: its stamps could not tell a change still to come.
    tree.write("area/c.txt", "c");
    auto young = host::read_folder(dos(tree.path("area")).c_str(), plan_of(false), status);
    ASSERT_TRUE(young);
    if (!young->entries_ahead()) {
        EXPECT_FALSE(young->as_read());
    }
    tree.settle();

    auto value = host::read_folder(dos(tree.path("area")).c_str(), plan_of(false), status);
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->as_read());
    tree.write("area/b.txt", "b");
    EXPECT_FALSE(value->as_read());
    EXPECT_EQ(host::read_folder(dos(tree.path("nothing")).c_str(), plan_of(false), status), nullptr);
}

TEST(ReadFolder, TheArchivesTheTableLeavesUndescribedAreReadWithTheFolder)
{
    // Read ahead, each undescribed archive's FILE_ID.DIZ is read with the
    // folder (the access time of one long past tells), and the walk opens
    // none; a described one is never read, and only a regular file is.
    with_diz diz;
    temp_tree tree;
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/@files", "DESC.ZIP   Described by the table\r\n");
    make_zip(tree, "area/UP.ZIP", "FILE_ID.DIZ", "Up and away\r\n");
    make_zip(tree, "area/DESC.ZIP", "FILE_ID.DIZ", "Never read\r\n");
    make_zip(tree, "area/none.zip", "README.TXT", "No DIZ here\r\n");
    tree.write("area/BAD.ZIP", "PK\x03\x04 damaged");
    tree.write("area/FOLDER.ZIP/@access", "/access=1\r\n");
    test::make_fifo(tree.path("area/PIPE.ZIP"));
    tree.symlink("UP.ZIP", "area/LINK.ZIP");
    tree.symlink("nowhere.zip", "area/GONE.ZIP");
    tree.set_all_mtimes(test::fixture_time);
    tree.settle();
    struct utimbuf past{test::fixture_time, test::fixture_time};
    for (const char* name : {"UP.ZIP", "DESC.ZIP"})
        ASSERT_EQ(utime(tree.path(std::string("area/") + name).c_str(), &past), 0);

    host::open_status status;
    auto ahead = read_deciding(dos(tree.path("area")), status);
    ASSERT_TRUE(ahead);
    ASSERT_TRUE(ahead.dir->entries_ahead());
    struct stat up, desc;
    ASSERT_EQ(stat(tree.path("area/UP.ZIP").c_str(), &up), 0);
    ASSERT_EQ(stat(tree.path("area/DESC.ZIP").c_str(), &desc), 0);
    EXPECT_EQ(desc.st_atime, test::fixture_time);
    const std::string read_ahead = "BAD.ZIP ahead: <none>\nLINK.ZIP ahead: Up and away\nnone.zip ahead: <none>\n"
                                   "PIPE.ZIP ahead: <none>\nUP.ZIP ahead: Up and away\n";
    EXPECT_EQ(dizzes(ahead), read_ahead);
    if (up.st_atime == test::fixture_time)
        GTEST_SKIP() << "the host keeps no access time of a file read: nothing tells when UP.ZIP was read";

    // At the walk's turn, the same bytes from the archives themselves.
    auto now = host::open_folder(dos(tree.path("area")).c_str());
    ASSERT_TRUE(now);
    host::folder_read at_turn(std::move(now));
    EXPECT_EQ(dizzes(at_turn), std::regex_replace(read_ahead, std::regex(" ahead: "), " now: "));
    ASSERT_EQ(stat(tree.path("area/DESC.ZIP").c_str(), &desc), 0);
    EXPECT_EQ(desc.st_atime, test::fixture_time);

    // However many archives a folder holds, every one is read with it.
    temp_tree big;
    big.write("area/@access", "/access=1\r\n");
    make_zip(big, "first.zip", "FILE_ID.DIZ", std::string(4000, 'd') + "\r\n");
    for (int i = 0; i < 400; ++i)
        std::filesystem::copy_file(big.path("first.zip"), big.path("area/u" + std::to_string(1000 + i) + ".zip"));
    big.set_all_mtimes(test::fixture_time);
    big.settle();
    auto held = read_deciding(dos(big.path("area")), status);
    ASSERT_TRUE(held);
    std::string all = dizzes(held);
    std::size_t read = 0, at = 0;
    for (; (at = all.find(" ahead: " + std::string(44, 'd') + "\n", at)) != std::string::npos; ++at)
        ++read;
    EXPECT_EQ(read, 400U);
}

// ---- The threads ------------------------------------------------------------

// A walk as the listing's: depth first, each folder's sub-directories in
// search order, a folder whose access file says "/deny" not entered. It
// writes down each folder as it takes it.
void walk(host::read_ahead& ahead, const std::string& path, std::vector<host::folder_id>& above, std::string& seen)
{
    host::open_status status;
    std::unique_ptr<host::folder> dir = ahead.take(path.c_str(), status).dir;
    seen += path + ":";
    if (!dir) {
        seen += " none\n";
        return;
    }
    host::folder_id id;
    if (dir->identity(id)) {
        for (const auto& a : above)
            if (a == id) {
                seen += " loop\n";
                return;
            }
    }
    std::string access = text_of(*dir, "@access");
    if (access == "<none>" || access.find("/deny") != std::string::npos) {
        seen += " skipped\n";
        return;
    }
    std::string entries = searched(*dir);
    seen += "\n" + entries;
    std::string subs;
    host::search_record r;
    for (int rc = dir->find_first("*.*", 255, r, host::search_detail::kind_only); rc == 0; rc = host::find_next(r))
        if ((r.attrib & host::attr_directory) && rules.walked_into(r.name)) {
            subs += r.name;
            subs += '\0';
        }
    dir.reset();
    above.push_back(id);
    ahead.descending(path.c_str(), subs, above);
    for (std::size_t at = 0; at < subs.size(); at = subs.find('\0', at) + 1)
        walk(ahead, path + (subs.c_str() + at) + "\\", above, seen);
    above.pop_back();
}

std::string walked(const std::string& root, int threads)
{
    host::read_ahead ahead(root.c_str(), plan_of(true), threads, reading(plan_of(true)));
    std::vector<host::folder_id> above;
    std::string seen;
    walk(ahead, root, above, seen);
    return seen;
}

TEST(ReadAhead, EveryNumberOfThreadsHandsTheWalkTheSameFolders)
{
    temp_tree tree;
    tree.write("area/@access", "\r\n");
    for (int i = 0; i < 12; ++i) {
        std::string d = "area/d" + std::to_string(i);
        tree.write(d + "/@access", i % 5 == 3 ? "/deny\r\n" : "\r\n");
        tree.write(d + "/f.txt", std::string(static_cast<std::size_t>(i), 'x'));
        for (int j = 0; j < 4; ++j) {
            std::string e = d + "/e" + std::to_string(j);
            tree.write(e + "/@access", "\r\n");
            tree.write(e + "/g" + std::to_string(j) + ".txt", "g");
            tree.write(e + "/deep/@access", "\r\n");
        }
    }
    // Refused sub-trees, a folder without its access file, a loop, and a
    // folder whose access file is a FIFO that nobody ever writes: the walk
    // never enters it, so nothing may wait in it.
    tree.write("area/d3/e0/x.txt", "x");
    tree.make_dir("area/noacc/inner");
    tree.symlink(tree.path("area"), "area/d1/up");
    tree.make_dir("area/d8/shut");
    test::make_fifo(tree.path("area/d8/shut/@access"));
    tree.write("area/d8/@access", "/deny\r\n");
    tree.set_all_mtimes(test::fixture_time);

    const std::string root = dos(tree.path("area"));
    const std::string one = walked(root, 1);
    EXPECT_NE(one.find("d1\\up\\: loop"), std::string::npos);
    EXPECT_NE(one.find("d8\\: skipped"), std::string::npos);
    for (int threads : {2, 3, 8, 64})
        for (int again = 0; again < 3; ++again)
            EXPECT_EQ(walked(root, threads), one) << threads << " threads";
}

TEST(ReadAhead, OneThreadStartsNone)
{
    temp_tree tree;
    tree.write("area/@access", "\r\n");
    EXPECT_EQ(host::read_ahead(dos(tree.path("area")).c_str(), plan_of(false), 1, reading(plan_of(false))).threads(), 0);
    EXPECT_EQ(host::read_ahead(dos(tree.path("area")).c_str(), plan_of(false), 4, reading(plan_of(false))).threads(), 4);
    EXPECT_GE(host::processors(), 1);
}

TEST(ReadAhead, FoldersAddedAndRemovedOnTheWayAreTakenAsTheyAreNow)
{
    // The walk takes the root, then the tree changes under the folders read
    // ahead: each is taken as it is when the walk gets to it.
    temp_tree tree;
    tree.write("area/@access", "\r\n");
    for (const char* d : {"b", "d", "f"}) {
        tree.write(std::string("area/") + d + "/@access", "\r\n");
        tree.write(std::string("area/") + d + "/old.txt", "o");
    }
    const std::string root = dos(tree.path("area"));
    for (int threads : {1, 8}) {
        host::read_ahead ahead(root.c_str(), plan_of(false), threads, reading(plan_of(false)));
        host::open_status status;
        auto top = ahead.take(root.c_str(), status).dir;
        ASSERT_TRUE(top);
        std::string subs = std::string("b") + '\0' + "c" + '\0' + "d" + '\0' + "f" + '\0';
        ahead.descending(root.c_str(), subs, {});
        // Nothing tells when the threads have read b, d and f; whenever it
        // was, the walk must see the tree as it is now.
        tree.write("area/b/new.txt", "n");
        std::remove(tree.path("area/d/old.txt").c_str());
        std::remove(tree.path("area/d/@access").c_str());
        tree.write("area/c/@access", "\r\n");
        auto b = ahead.take((root + "b\\").c_str(), status).dir;
        auto c = ahead.take((root + "c\\").c_str(), status).dir;
        auto d = ahead.take((root + "d\\").c_str(), status).dir;
        auto f = ahead.take((root + "f\\").c_str(), status).dir;
        ASSERT_TRUE(b && c && d && f) << threads;
        EXPECT_NE(searched(*b).find("\nnew.txt 1 "), std::string::npos) << threads;
        EXPECT_NE(searched(*b).find("\nold.txt 1 "), std::string::npos) << threads;
        EXPECT_EQ(text_of(*c, "@access"), "\n") << threads;
        EXPECT_EQ(text_of(*d, "@access"), "<none>") << threads;
        EXPECT_EQ(searched(*d), "./\n../\n") << threads;
        EXPECT_EQ(text_of(*f, "@access"), "\n") << threads;
        tree.write("area/d/@access", "\r\n");
        tree.write("area/d/old.txt", "o");
        std::remove(tree.path("area/b/new.txt").c_str());
        std::filesystem::remove_all(tree.path("area/c"));
    }
}


TEST(ReadAhead, AFolderThatChangedAfterItWasReadAheadIsReadAgain)
{
    // A thread reads b ahead while the walk is in a; b changes after that
    // read and before the walk takes it, which must see b as it is now, as
    // a folder opened then shows it. The folder's access time, long past
    // before, tells when a thread has read its names.
    struct row {
        const char* name;
        std::function<void(const temp_tree&)> change;
    } rows[] = {
        {"a file added", [](const temp_tree& t) { t.write("area/b/new.txt", "n"); }},
        {"a file removed", [](const temp_tree& t) { std::remove(t.path("area/b/old.txt").c_str()); }},
        {"a file renamed",
         [](const temp_tree& t) { std::rename(t.path("area/b/old.txt").c_str(), t.path("area/b/new.txt").c_str()); }},
        {"its access file removed", [](const temp_tree& t) { std::remove(t.path("area/b/@access").c_str()); }},
        {"a folder added", [](const temp_tree& t) { t.make_dir("area/b/inner"); }},
        {"an archive put in another's place",
         [](const temp_tree& t) {
             make_zip(t, "area/b/next.zip", "FILE_ID.DIZ", "The new upload\r\n");
             std::rename(t.path("area/b/next.zip").c_str(), t.path("area/b/UP.ZIP").c_str());
         }},
    };
    with_diz diz;
    for (const auto& r : rows) {
        temp_tree tree;
        for (const char* d : {"", "a/", "b/"})
            tree.write(std::string("area/") + d + "@access", "\r\n");
        tree.write("area/b/old.txt", "o");
        make_zip(tree, "area/b/UP.ZIP", "FILE_ID.DIZ", "The upload read ahead\r\n");
        tree.set_all_mtimes(test::fixture_time);
        tree.settle();
        const std::string root = dos(tree.path("area")), a_path = root + "a\\", b_path = root + "b\\";
        host::read_ahead ahead(root.c_str(), plan_of(false), 8, deciding());
        ASSERT_EQ(ahead.threads(), 8) << r.name;
        host::open_status status;
        auto top = ahead.take(root.c_str(), status).dir;
        ASSERT_TRUE(top) << r.name;
        host::folder_id id;
        ASSERT_TRUE(top->identity(id)) << r.name;
        top.reset();
        ahead.descending(root.c_str(), std::string("a") + '\0' + "b" + '\0', {id});
        auto a = ahead.take(a_path.c_str(), status).dir;
        ASSERT_TRUE(a) << r.name;
        bool read = false;
        for (int wait = 0; wait < 1000 && !read; ++wait) {
            struct stat st;
            read = stat(tree.path("area/b").c_str(), &st) == 0 && st.st_atime != test::fixture_time;
            if (!read)
                usleep(10000);
        }
        if (!read)
            GTEST_SKIP() << "the host keeps no access time of a folder read: nothing tells when b was read ahead";
        r.change(tree);
        auto b = ahead.take(b_path.c_str(), status);
        host::folder_read now = host::open_folder(b_path.c_str(), status);
        ASSERT_TRUE(b && now) << r.name;
        EXPECT_EQ(searched(*b.dir), searched(*now.dir)) << r.name;
        // No FILE_ID.DIZ is taken from the folder as it was.
        EXPECT_EQ(dizzes(b), dizzes(now)) << r.name;
        EXPECT_EQ(text_of(*b.dir, "@access"), text_of(*now.dir, "@access")) << r.name;
    }
}

// Descriptors of the process open on folders of the tree at root strictly
// above the folder at path (host paths).
int held_above(const std::string& root, const std::string& path)
{
    int held = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        char target[4096];
        ssize_t n = readlink(fd.path().c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string at(target, static_cast<std::size_t>(n));
        if (at.compare(0, root.size(), root) == 0 && path.compare(0, at.size() + 1, at + "/") == 0)
            ++held;
    }
    return held;
}

// The walk of walk() above, without its record, that notes the most
// descriptors held on the folders above the one it takes, once it has
// let all of them go itself.
void walk_holding(host::read_ahead& ahead, const std::string& path, const std::string& host_path,
                  const std::string& root, std::vector<host::folder_id>& above, int& most)
{
    host::open_status status;
    std::unique_ptr<host::folder> dir = ahead.take(path.c_str(), status).dir;
    if (!dir)
        return;
    // The folders gone down into, below which the folders above wait.
    if (host_path.size() > 2 && host_path.compare(host_path.size() - 2, 2, "/a") == 0)
        most = std::max(most, held_above(root, host_path));
    host::folder_id id;
    if (!dir->identity(id) || std::find(above.begin(), above.end(), id) != above.end())
        return;
    if (text_of(*dir, "@access") == "<none>")
        return;
    std::string subs;
    host::search_record r;
    for (int rc = dir->find_first("*.*", 255, r, host::search_detail::kind_only); rc == 0; rc = host::find_next(r))
        if ((r.attrib & host::attr_directory) && rules.walked_into(r.name)) {
            subs += r.name;
            subs += '\0';
        }
    dir.reset();
    above.push_back(id);
    ahead.descending(path.c_str(), subs, above);
    for (std::size_t at = 0; at < subs.size(); at = subs.find('\0', at) + 1) {
        const std::string name = subs.c_str() + at;
        walk_holding(ahead, path + name + "\\", host_path + "/" + name, root, above, most);
    }
    above.pop_back();
}

TEST(ReadAhead, FoldersHeldForTheThreadsStayWithinHalfTheWindow)
{
    // Each folder read ahead holds a descriptor, and so does a folder whose
    // sub-directories wait to be read through it after the walk let it go:
    // a window of four folders a thread, within half the descriptors above
    // the 64 kept for the walk, and at most half a window of folders held
    // for the threads, however deep the tree. A deep tree whose every
    // level has more folders after the one gone down into than a window
    // holds leaves a folder held at every level, were nothing to bound them.
    temp_tree tree;
    std::string level = "area";
    for (int depth = 0; depth < 60; ++depth) {
        tree.write(level + "/@access", "\r\n");
        for (int i = 0; i < 40; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "/s%02d", i);
            tree.write(level + name + "/@access", "\r\n");
        }
        level += "/a";
    }
    tree.write(level + "/@access", "\r\n");
    tree.set_all_mtimes(test::fixture_time);
    tree.settle();
    const std::string root = dos(tree.path("area"));
    struct row {
        const char* name;
        int threads;
        rlim_t descriptors;  // the limit of open descriptors; 0: as it is
        int started;         // threads started
        int window;
    } rows[] = {
        {"8 threads", 8, 0, 8, 32},
        {"64 threads, 160 descriptors", 64, 160, 48, 48},
        {"64 threads, 100 descriptors", 64, 100, 18, 18},
        {"64 threads, 66 descriptors: no room to read ahead", 64, 66, 0, 1},
    };
    struct rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    for (const auto& r : rows) {
        struct rlimit now = was;
        if (r.descriptors != 0) {
            now.rlim_cur = r.descriptors;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &now), 0) << r.name;
        }
        // The threads' pace against the walk's differs from one walk to the
        // next: a few walks, and the most held in any.
        int most = 0, started = 0;
        for (int again = 0; again < 4; ++again) {
            host::read_ahead ahead(root.c_str(), plan_of(false), r.threads, reading(plan_of(false)));
            started = ahead.threads();
            std::vector<host::folder_id> above;
            walk_holding(ahead, root, tree.path("area"), tree.path("area"), above, most);
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0) << r.name;
        EXPECT_EQ(started, r.started) << r.name;
        EXPECT_LE(most, r.window / 2) << r.name;
    }
}

}  // namespace
}  // namespace lumbra
