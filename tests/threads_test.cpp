// The same bytes for every number of threads reading ahead of the walk: on
// random trees with every kind of entry the walk meets (refused and
// unreadable sub-trees, control files spelled otherwise, links back up the
// tree and sideways, dangling links, hidden and dotted names, banners,
// descriptions, new files), under random option words, the listing, the
// console, standard error and the JSON and HTML outputs of a run with N
// threads are those of the run that reads each folder at its turn. Also when threads cannot be started,
// and when the run is ended while threads read.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/process.h"
#include "support/sanitizers.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::run_result;
using test::temp_tree;

class draw {
public:
    explicit draw(unsigned seed) : gen_(seed) {}
    int below(int n) { return static_cast<int>(gen_() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    const char* one_of(const std::vector<const char*>& items) { return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))]; }

private:
    std::mt19937 gen_;
};

const std::vector<const char*> folder_names = {
    "games", "GAMES", "Games", "utils", "docs", "a_b", "ab", "@hidden", ".dot", "new", "NEW", "sub",
    "a folder with a long name", "x", "zz",
};
const std::vector<const char*> file_names = {
    "README.TXT", "readme.txt", "GAME.ZIP", "util.lzh", "notes", "a_very_long_file_name.tar.gz",
    "@note.txt", ".profile", "FILE_ID.DIZ", "x.arj", "Mixed.Case",
};

// A random tree below area/, folder by folder, depth first.
// Files to be dated recently go into recent.
void grow(draw& d, const temp_tree& tree, const std::string& dir, int depth, std::vector<std::string>& recent,
          std::vector<std::string>& folders)
{
    folders.push_back(dir);
    int shape = d.below(100);
    if (shape < 75)
        tree.write(dir + "/@access", d.chance(85) ? "/access=1\r\n" : "/access=1 /group=2\r\n");
    else if (shape < 82)
        tree.write(dir + "/@ACCESS", "/access=1\r\n");
    else if (shape < 90)
        tree.write(dir + "/@access", d.chance(50) ? "/access=7\r\n" : "/deny\r\n");
    std::string descriptions;
    int files = d.below(7);
    for (int i = 0; i < files; ++i) {
        std::string name = d.one_of(file_names);
        tree.write(dir + "/" + name, std::string(static_cast<std::size_t>(d.below(3000)), 'f'));
        if (d.chance(30))
            recent.push_back(dir + "/" + name);
        if (d.chance(60))
            descriptions += name + "  The file " + name + "\r\n";
    }
    if (d.chance(60))
        tree.write(dir + "/" + (d.chance(85) ? "@files" : "@FILES"), descriptions + "SUB  A folder\r\n");
    if (d.chance(30))
        tree.write(dir + "/@banner", "Banner of " + dir + "\r\n");
    if (d.chance(10))
        tree.symlink("nowhere", dir + "/dangling");
    if (d.chance(10))
        tree.symlink(tree.path("area"), dir + "/up");
    if (depth >= 4)
        return;
    int subs = d.below(depth == 0 ? 6 : 4);
    for (int i = 0; i < subs; ++i) {
        std::string sub = dir + "/" + d.one_of(folder_names);
        if (std::filesystem::exists(tree.path(sub)))
            continue;
        grow(d, tree, sub, depth + 1, recent, folders);
    }
    if (d.chance(10) && folders.size() > 2)
        tree.symlink(tree.path(folders[1]), dir + "/sideways");
}

std::vector<std::string> random_words(draw& d)
{
    std::vector<std::string> words;
    for (const char* w : {"/banner", "/hfiles", "/hdirs", "/nodirs", "/time", "/totals", "/pass"})
        if (d.chance(35))
            words.push_back(w);
    if (d.chance(30))
        words.push_back("/new=3");
    if (d.chance(30))
        words.push_back("/group=2");
    if (d.chance(20))
        words.push_back("/mailserv=head.txt,sub.txt");
    if (d.chance(30))
        words.push_back("/long");
    if (d.chance(50)) {
        words.push_back("/json=out/list.json");
        words.push_back("/html=out/list.html");
    }
    return words;
}

struct outcome {
    run_result r;
    std::string listing, json, html;
};

// The text of a file the run may have written; its start time where it shows it as such.
std::string written(const temp_tree& tree, const std::string& relative)
{
    if (!std::filesystem::exists(tree.path(relative)))
        return "<none>";
    static const std::regex started("\"generated\": \"[^\"]*\"");
    return std::regex_replace(tree.read(relative), started, "\"generated\": \"<start>\"");
}

outcome run_with(const temp_tree& tree, std::vector<std::string> words, const std::string& threads,
                 test::run_options options = {})
{
    words.push_back("/config=heads.cfg");
    words.push_back("/dest=" + tree.path("out/list.txt"));
    words.push_back(threads);
    options.env.push_back("WAFFLE=" + tree.path("static"));
    outcome o;
    o.r = test::run_lumbra2_with(words, tree.root(), options);
    o.r.out = test::fixed_timing(o.r.out);
    o.listing = written(tree, "out/list.txt");
    o.json = written(tree, "out/list.json");
    o.html = written(tree, "out/list.html");
    return o;
}

void expect_same(const outcome& one, const outcome& many, const std::string& context)
{
    EXPECT_EQ(many.r.status, one.r.status) << context;
    EXPECT_EQ(many.r.signal, one.r.signal) << context;
    EXPECT_EQ(many.r.out, one.r.out) << context;
    EXPECT_EQ(many.r.err, one.r.err) << context;
    EXPECT_EQ(many.listing, one.listing) << context;
    EXPECT_EQ(many.json, one.json) << context;
    EXPECT_EQ(many.html, one.html) << context;
}

// Every file carries the fixture time but the recent ones, dated a day ago.
void date(const temp_tree& tree, const std::vector<std::string>& recent)
{
    tree.set_all_mtimes(test::fixture_time);
    for (const auto& f : recent)
        tree.set_mtime(f, std::time(nullptr) - 86400);
}

// A tree for a run: the static file, no date line, the mail-server files.
void prepare(const temp_tree& tree)
{
    tree.write("static", "files: " + tree.path("area") + "\r\n");
    tree.write("heads.cfg", "<f>>");
    tree.write("head.txt", "HEADER\r\n");
    tree.write("sub.txt", "SUB\r\n");
    tree.make_dir("out");
}

TEST(SameBytes, RandomTreesWithRandomThreads)
{
    constexpr int seeds = 24;
    for (int seed = 1; seed <= seeds; ++seed) {
        draw d(static_cast<unsigned>(seed));
        temp_tree tree;
        prepare(tree);
        std::vector<std::string> folders, recent;
        grow(d, tree, "area", 0, recent, folders);
        date(tree, recent);
        std::vector<std::string> words = random_words(d);
        int threads = 2 + d.below(63);
        std::string context = "seed " + std::to_string(seed) + ", " + std::to_string(folders.size()) +
                              " folders, /threads=" + std::to_string(threads) + ":";
        for (const auto& w : words)
            context += " " + w;
        outcome one = run_with(tree, words, "/threads=1");
        ASSERT_EQ(one.r.status, 0) << context << "\n" << one.r.err;
        outcome many = run_with(tree, words, "/threads=" + std::to_string(threads));
        expect_same(one, many, context);
    }
}

TEST(SameBytes, AHugeFolderIsListedAlike)
{
    // Past about 15,000 entries a folder's lines are more than the threads
    // make for it, and the walk makes the rest itself; with long
    // descriptions and times the lines are longer and the bound comes sooner.
    temp_tree tree;
    prepare(tree);
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/big/@access", "/access=1\r\n");
    tree.write("area/big/after/@access", "/access=1\r\n");
    std::string descriptions;
    for (int i = 0; i < 20000; ++i) {
        std::string name("f");
        name += std::to_string(100000 + i);
        name += i % 3 ? ".txt" : ".zip";
        tree.write("area/big/" + name, std::string(static_cast<std::size_t>(i % 50), 'x'));
        if (i % 2)
            descriptions += name + "  File number " + std::to_string(i) + "\r\n";
        if (i % 7 == 1)
            descriptions += " more about " + std::to_string(i) + "\r\n";
    }
    tree.write("area/big/@files", descriptions);
    tree.set_all_mtimes(test::fixture_time);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{}, std::vector<std::string>{"/long", "/time"}}) {
        std::string context = words.empty() ? "plain" : "/long /time";
        outcome one = run_with(tree, words, "/threads=1");
        ASSERT_EQ(one.r.status, 0) << context << "\n" << one.r.err;
        EXPECT_NE(one.listing.find("f119999.txt"), std::string::npos) << context;
        expect_same(one, run_with(tree, words, "/threads=8"), context);
    }
}

// ---- Descriptions from the uploads' FILE_ID.DIZ ----------------------------

// Archives of every kind the walk reads, made once: undescribed or
// described by their folder's descriptions file as the tree is grown.
class upload_pool {
public:
    explicit upload_pool(const temp_tree& tree) : tree_(tree)
    {
        const std::string diz = "\x1b[1;33mZapper\x1b[0m 2.0\r\n  The fastest zapper\r\n\tof its day\r\n";
        add("zip", "ZAP.ZIP", {{"FILE_ID.DIZ", diz}, {"ZAP.EXE", "MZ"}});
        add("zip-deflated", "DEFL.ZIP", {{"README.TXT", "Read me\r\n"}, {"file_id.diz", "Deflated one\n"}});
        add("zip", "NODIZ.ZIP", {{"README.TXT", "No description inside\r\n"}});
        add("zip", "BIG.ZIP", {{"FILE_ID.DIZ", std::string(5000, 'b') + "\r\n"}});
        add("lzh1", "UTIL.LZH", {{"FILE_ID.DIZ", "An LHarc upload\r\n"}});
        add("arc", "OLD.ARC", {{"FILE_ID.DIZ", "An ARC upload\r\n"}});
        add("rar", "NEW.RAR", {{"FILE_ID.DIZ", "A RAR upload\r\nwith a second line\r\n"}});
        for (const char* hostile : {"zip-truncated", "zip-encrypted", "arc-wrong-crc", "zip-many"})
            add(hostile, std::string(hostile) + ".zip", {});
        tree_.write("pool/DAMAGED.ARJ", "\x60\xea garbage");
        tree_.write("pool/EMPTY.7Z", "");
    }
    const std::vector<std::string>& names() const { return names_; }
    std::string path(const std::string& name) const { return tree_.path("pool/" + name); }

private:
    void add(const std::string& kind, const std::string& name,
             const std::vector<std::pair<std::string, std::string>>& members)
    {
        std::string command = "python3 '" + std::string(LUMBRA2_SOURCE_DIR) + "/tests/support/archives.py' " + kind +
                              " '" + tree_.path("pool/" + name) + "'";
        int n = 0;
        for (const auto& [member, bytes] : members) {
            std::string file = "pool-member-" + std::to_string(n++);
            tree_.write(file, bytes);
            command += " '" + member + "' '" + tree_.path(file) + "'";
        }
        tree_.make_dir("pool");
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        names_.push_back(name);
    }
    const temp_tree& tree_;
    std::vector<std::string> names_;
};

// A random tree of uploads below area/: in each folder archives described
// and not, damaged ones, a folder, a FIFO and links by an archive's name;
// some folders with no descriptions file at all.
void grow_uploads(draw& d, const temp_tree& tree, const upload_pool& pool, const std::string& dir, int depth,
                  std::vector<std::string>& recent)
{
    tree.write(dir + "/@access", "/access=1\r\n");
    std::string descriptions;
    int files = 3 + d.below(12);
    for (int i = 0; i < files; ++i) {
        const std::string& source = pool.names()[static_cast<std::size_t>(d.below(static_cast<int>(pool.names().size())))];
        std::string name = std::to_string(i) + source;
        std::filesystem::copy_file(pool.path(source), tree.path(dir + "/" + name));
        if (d.chance(30))
            recent.push_back(dir + "/" + name);
        if (d.chance(35))
            descriptions += name + "  The operator's words for " + name + "\r\n" + (d.chance(50) ? "  and more\r\n" : "");
    }
    if (d.chance(30))
        test::make_fifo(tree.path(dir + "/PIPE.ZIP"));
    if (d.chance(30))
        tree.symlink("0" + pool.names()[0], dir + "/LINKED.ZIP");
    if (d.chance(20))
        tree.symlink("nowhere.zip", dir + "/GONE.ZIP");
    if (d.chance(20))
        tree.write(dir + "/FOLDER.ZIP/@access", "/access=1\r\n");
    if (d.chance(15))
        tree.write(dir + "/FILE_ID.DIZ/@access", "/access=1\r\n");
    if (d.chance(75))
        tree.write(dir + "/@files", descriptions + (d.chance(50) ? "PIPE.ZIP  A pipe\r\n" : ""));
    if (depth >= 3)
        return;
    int subs = d.below(depth == 0 ? 5 : 3);
    for (int i = 0; i < subs; ++i)
        grow_uploads(d, tree, pool, dir + "/sub" + std::to_string(i), depth + 1, recent);
}

TEST(SameBytes, UploadsDescribedFromTheirArchivesAreListedAlike)
{
    // The threads read the undescribed archives of the folders they read
    // ahead and make their lines; the walk reads those of the rest. Every
    // output is the same bytes as the walk's alone.
    constexpr int seeds = 10;
    temp_tree pool_tree;
    upload_pool pool(pool_tree);
    for (int seed = 1; seed <= seeds; ++seed) {
        draw d(static_cast<unsigned>(seed));
        temp_tree tree;
        prepare(tree);
        std::vector<std::string> recent;
        grow_uploads(d, tree, pool, "area", 0, recent);
        date(tree, recent);
        std::vector<std::string> words = {"/diz"};
        for (const char* w : {"/long", "/time", "/totals"})
            if (d.chance(50))
                words.push_back(w);
        if (d.chance(30))
            words.push_back("/new=3");
        if (d.chance(50)) {
            words.push_back("/json=out/list.json");
            words.push_back("/html=out/list.html");
        }
        std::string context = "seed " + std::to_string(seed) + ":";
        for (const auto& w : words)
            context += " " + w;
        outcome one = run_with(tree, words, "/threads=1");
        ASSERT_EQ(one.r.status, 0) << context << "\n" << one.r.err;
        if (std::find(words.begin(), words.end(), "/new=3") == words.end()) {
            EXPECT_NE(one.listing.find("Zapper 2.0"), std::string::npos) << context;
        }
        for (const char* threads : {"/threads=8", "/threads=3"})
            expect_same(one, run_with(tree, words, threads), context + " " + threads);
    }
}

TEST(SameBytes, AFolderOfManyUploadsIsListedAlike)
{
    // Past the folder's bound the threads hold no more FILE_ID.DIZ bytes
    // and make no more lines: the walk reads the rest of the archives.
    temp_tree pool_tree;
    upload_pool pool(pool_tree);
    temp_tree tree;
    prepare(tree);
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/many/@access", "/access=1\r\n");
    tree.write("area/many/after/@access", "/access=1\r\n");
    std::string descriptions;
    for (int i = 0; i < 600; ++i) {
        std::string name = "u";
        name += std::to_string(1000 + i);
        name += i % 3 ? ".zip" : ".rar";
        std::filesystem::copy_file(pool.path(i % 3 ? "BIG.ZIP" : "NEW.RAR"), tree.path("area/many/" + name));
        if (i % 7 == 0)
            descriptions += name + "  Described " + std::to_string(i) + "\r\n";
    }
    tree.write("area/many/@files", descriptions);
    std::filesystem::copy_file(pool.path("ZAP.ZIP"), tree.path("area/many/after/ZAP.ZIP"));
    tree.set_all_mtimes(test::fixture_time);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"/diz"}, std::vector<std::string>{"/diz", "/long", "/json=out/list.json"}}) {
        outcome one = run_with(tree, words, "/threads=1");
        ASSERT_EQ(one.r.status, 0) << one.r.err;
        EXPECT_NE(one.listing.find("u1599.zip"), std::string::npos);
        EXPECT_NE(one.listing.find("Zapper 2.0"), std::string::npos);
        expect_same(one, run_with(tree, words, "/threads=8"), words.back());
    }
}

TEST(SameBytes, ADescribedArchiveIsNeverOpened)
{
    // The descriptions file always wins: with threads or without, no
    // archive that its folder's table describes is opened, which the
    // host's notice of each open of a watched file tells.
    temp_tree pool_tree;
    upload_pool pool(pool_tree);
    temp_tree tree;
    prepare(tree);
    tree.write("area/@access", "/access=1\r\n");
    std::vector<std::string> described, undescribed;
    for (int i = 0; i < 40; ++i) {
        std::string dir = i == 0 ? "area" : "area/f" + std::to_string(100 + i);
        tree.write(dir + "/@access", "/access=1\r\n");
        std::string descriptions;
        for (const char* source : {"ZAP.ZIP", "UTIL.LZH", "OLD.ARC", "NEW.RAR"}) {
            std::string desc = dir + "/D" + source, up = dir + "/U" + source;
            std::filesystem::copy_file(pool.path(source), tree.path(desc));
            std::filesystem::copy_file(pool.path(source), tree.path(up));
            descriptions += std::string(i % 2 ? "d" : "D") + source + "  The operator's words\r\n";
            described.push_back(desc);
            undescribed.push_back(up);
        }
        tree.write(dir + "/@files", descriptions);
    }
    tree.set_all_mtimes(test::fixture_time);
    int notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices < 0)
        GTEST_SKIP() << "the host gives no notice of the opens of a file (inotify)";
    std::map<int, std::string> watched;
    for (const auto& f : described)
        watched[inotify_add_watch(notices, tree.path(f).c_str(), IN_OPEN)] = f;
    int control = inotify_add_watch(notices, tree.path(undescribed.back()).c_str(), IN_OPEN);
    for (const char* threads : {"/threads=8", "/threads=1"}) {
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"/diz"}, std::vector<std::string>{"/diz", "/long", "/json=out/list.json"}}) {
            outcome o = run_with(tree, words, threads);
            ASSERT_EQ(o.r.status, 0) << o.r.err;
            EXPECT_NE(o.listing.find("Zapper 2.0"), std::string::npos);
            bool control_opened = false;
            alignas(struct inotify_event) char buffer[64 * 1024];
            for (ssize_t n; (n = read(notices, buffer, sizeof buffer)) > 0;)
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
                    if (e->wd == control)
                        control_opened = true;
                    else
                        ADD_FAILURE() << threads << " " << words.back() << ": opened " << watched[e->wd];
                    at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
                }
            EXPECT_TRUE(control_opened) << threads << " " << words.back();
        }
    }
    close(notices);
}

TEST(SameBytes, ThreadsThatCannotStartAreDoneWithout)
{
    // Run as a user of its own, who may have one, two or three processes
    // (threads count as processes, and the limit counts every process of
    // the user, so no other test may run as it): of the threads asked
    // for, two at most start.
    constexpr int own_user = 54321;
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root to run the program as another user";
    temp_tree tree;
    prepare(tree);
    draw d(7);
    std::vector<std::string> folders, recent;
    grow(d, tree, "area", 0, recent, folders);
    date(tree, recent);
    tree.set_mode("", 0755);
    tree.set_mode("out", 0777);
    test::run_options options;
    options.uid = own_user;
    // The leak checker of a sanitized build needs a thread of its own at the end.
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    outcome one = run_with(tree, {}, "/threads=1", options);
    if (one.r.status == 126)
        GTEST_SKIP() << "cannot run the program as user " << own_user;
    ASSERT_EQ(one.r.status, 0) << one.r.err;
    for (unsigned long processes : {1UL, 2UL, 3UL}) {
        options.process_limit = processes;
        expect_same(one, run_with(tree, {}, "/threads=16", options), std::to_string(processes) + " processes");
    }
}

TEST(SameBytes, FailuresOfTheHostMetAheadEndTheRunAsWithoutThreads)
{
    // The host fails once, or every time, on a folder or a control file
    // half way through the tree: whichever thread meets the failure first,
    // the run ends as the walk ends it when it meets the failure itself,
    // at that folder, with its message, and publishes nothing.
    struct row {
        const char* name;
        std::vector<std::string> fault;
    } rows[] = {
        {"a folder that cannot be read", test::with_fault("getdents64", "EIO")},
        {"a folder that cannot be read, once", test::with_fault("getdents64", "ESTALE", 1)},
        {"a folder that cannot be opened, once", test::with_fault("openat", "ENFILE", 1)},
        {"an access file that cannot be opened", test::with_fault("openat", "EIO")},
        {"a descriptions file that cannot be opened, once", test::with_fault("openat", "EMFILE", 1)},
    };
    const char* paths[] = {"/area/d120", "/area/d120", "/area/d120", "/d120/@access", "/d120/@files"};
    temp_tree tree;
    prepare(tree);
    tree.write("area/@access", "/access=1\r\n");
    for (int i = 0; i < 40; ++i) {
        std::string dir = "area/d" + std::to_string(100 + i);
        tree.write(dir + "/@access", "/access=1\r\n");
        tree.write(dir + "/@files", "a.txt  A file\r\n");
        tree.write(dir + "/a.txt", std::string(static_cast<std::size_t>(i), 'a'));
        tree.write(dir + "/inner/@access", "/access=1\r\n");
    }
    tree.write("out/list.txt", "the old listing\r\n");
    tree.set_all_mtimes(test::fixture_time);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        test::run_options options;
        options.env = rows[i].fault;
        options.env.push_back(std::string("LUMBRA_FAULT_PATH=") + paths[i]);
        outcome one = run_with(tree, {}, "/threads=1", options);
        EXPECT_EQ(one.r.status, 1) << rows[i].name;
        EXPECT_NE(one.r.err.find("d120"), std::string::npos) << rows[i].name << ": " << one.r.err;
        EXPECT_EQ(one.listing, "the old listing\r\n") << rows[i].name;
        for (int again = 0; again < 3; ++again)
            expect_same(one, run_with(tree, {}, "/threads=8", options), rows[i].name);
    }
}

TEST(SameBytes, ADeepTreeWithManySiblingsNeverRunsShortOfDescriptors)
{
    // Each level has more folders after the one gone down into than the
    // window holds: the folders read ahead of them must not pile up, each
    // with its descriptor, however deep the walk goes.
    temp_tree tree;
    prepare(tree);
    std::string level = "area";
    for (int depth = 0; depth < 30; ++depth) {
        tree.write(level + "/@access", "/access=1\r\n");
        for (int i = 0; i < 40; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "/s%02d", i);
            tree.write(level + name + "/@access", "/access=1\r\n");
        }
        level += "/a";
    }
    tree.write(level + "/@access", "/access=1\r\n");
    tree.set_all_mtimes(test::fixture_time);
    test::run_options limited;
    limited.descriptor_limit = 256;
    outcome one = run_with(tree, {}, "/threads=1", limited);
    ASSERT_EQ(one.r.status, 0) << one.r.err;
    for (const char* threads : {"/threads=8", "/threads=64"}) {
        outcome many = run_with(tree, {}, threads, limited);
        expect_same(one, many, threads);
    }
}

TEST(SameBytes, DescriptionsFileReadAtTheWalksTurn)
{
    // A folder whose descriptions file is a FIFO is decided at the walk's
    // turn, with what is written into it then: its lines, the archives'
    // descriptions and the names gone are the same at every thread count.
    temp_tree tree;
    prepare(tree);
    for (const char* dir : {"area", "area/a", "area/a/deep", "area/b"})
        tree.write(std::string(dir) + "/@access", "/access=1\r\n");
    tree.write("area/a/a.txt", "aaa");
    tree.write("area/a/deep/d.txt", "d");
    tree.write("area/b/b.txt", "bb");
    tree.write("area/b/@files", "B.TXT  Told by the file\r\nOLD.TXT  Gone from b\r\n");
    test::make_fifo(tree.path("area/a/@files"));
    tree.set_all_mtimes(test::fixture_time);
    const std::string fifo = tree.path("area/a/@files");
    const std::string bytes = "A.TXT  Told by the FIFO\r\n more of it\r\nGONE.ZIP  Gone from a\r\n";
    test::run_options options;
    options.while_running = [&](int) {
        int writer = test::hold_fifo_writer(fifo);
        EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        test::close_fd(writer);
    };
    const std::vector<std::string> words = {"/json=out/list.json", "/long"};
    outcome one = run_with(tree, words, "/threads=1", options);
    EXPECT_EQ(one.r.status, 0) << one.r.err;
    const std::string area = tree.path("area");
    EXPECT_EQ(one.listing, "\r\n\r\nDirectory of " + area + ":\r\n\r\n"
                           "a            < DIR >   05-Jan-93   \r\n"
                           "b            < DIR >   05-Jan-93   \r\n"
                           "\r\n\r\nDirectory of " + area + "/a:\r\n\r\n"
                           "a.txt              3   05-Jan-93   Told by the FIFO\r\n" +
                           std::string(35, ' ') + "more of it\r\n"
                           "deep         < DIR >   05-Jan-93   \r\n"
                           "\r\n\r\nDirectory of " + area + "/a/deep:\r\n\r\n"
                           "d.txt              1   05-Jan-93   \r\n"
                           "\r\n\r\nDirectory of " + area + "/b:\r\n\r\n"
                           "b.txt              2   05-Jan-93   Told by the file\r\n");
    EXPECT_NE(one.json.find("GONE.ZIP"), std::string::npos) << one.json;
    EXPECT_NE(one.json.find("OLD.TXT"), std::string::npos) << one.json;
    for (const char* threads : {"/threads=3", "/threads=8"})
        expect_same(one, run_with(tree, words, threads, options), threads);
}

TEST(SameBytes, EndedWhileThreadsReadAhead)
{
    // The walk waits in the access file (a FIFO) of a folder half way
    // through the tree while the threads have read the folders after it;
    // then the run is ended. Nothing is published and no hidden file is
    // left; Ctrl-Break ends it with status 0, the others by their signal.
    temp_tree tree;
    prepare(tree);
    tree.write("area/@access", "/access=1\r\n");
    for (int i = 0; i < 40; ++i) {
        std::string dir = "area/d" + std::to_string(100 + i);
        tree.write(dir + "/@access", "/access=1\r\n");
        tree.write(dir + "/@files", "a.txt  A file\r\n");
        tree.write(dir + "/a.txt", std::string(static_cast<std::size_t>(i), 'a'));
    }
    std::filesystem::remove(tree.path("area/d120/@access"));
    tree.write("out/list.txt", "the old listing\r\n");
    tree.set_all_mtimes(test::fixture_time);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) {
        test::make_fifo(tree.path("area/d120/@access"));
        test::run_options options;
        options.while_running = [&](int pid) {
            int writer = test::hold_fifo_writer(tree.path("area/d120/@access"));
            test::end_by_signal(pid, sig);
            test::close_fd(writer);
        };
        outcome o = run_with(tree, {}, "/threads=8", options);
        std::string what = "signal " + std::to_string(sig);
        if (sig == SIGINT) {
            EXPECT_EQ(o.r.status, 0) << what;
            EXPECT_EQ(o.r.err, "\nCancelled.\n") << what;
        } else {
            EXPECT_EQ(o.r.signal, sig) << what;
        }
        EXPECT_NE(o.r.out.find(tree.path("area/d119") + "  access=1, done\n"), std::string::npos) << what;
        EXPECT_EQ(o.listing, "the old listing\r\n") << what;
        std::vector<std::string> hidden;
        for (const auto& e : std::filesystem::directory_iterator(tree.path("out")))
            if (e.path().filename().string()[0] == '.')
                hidden.push_back(e.path().string());
        EXPECT_EQ(hidden, std::vector<std::string>{}) << what;
        std::filesystem::remove(tree.path("area/d120/@access"));
    }
}

}  // namespace
}  // namespace lumbra
