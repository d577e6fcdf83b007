// What a hostile local user tries against a run as root where its outputs
// go: a link swapped in between the check and the write, links planted
// where the JSON, page and ZIP go, hard links to root's files, and one file
// named as two outputs; and the run short of threads, memory or
// descriptors. Each case runs the real program on a real tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

using test::dos_path;
using test::hidden_files_below;
using test::run_result;
using test::without_date_line;

const std::string old_text = "THE OLD ONE\r\n";
const std::string secret_text = "ROOT ONLY\r\n";
constexpr unsigned nobody = 65534;

class PublicationTrust : public ::testing::Test {
protected:
    void make_tree()
    {
        for (const char* folder : {"area", "out", "www", "private"})
            std::filesystem::remove_all(tree.path(folder));
        tree.set_mode("", 0755);
        tree.write("static", "files: " + area() + "\r\n");
        tree.set_mode("static", 0644);
        tree.write("area/@access", "/access=1\r\n");
        tree.write("area/@files", "readme.txt  Read this first\r\n");
        tree.write("area/readme.txt", "hello");
        tree.write("out/list.txt", old_text);
        tree.make_dir("www");
        tree.write("private/secret", secret_text);
        tree.set_mode("private/secret", 0600);
        tree.set_all_mtimes(test::fixture_time);
    }

    std::string area() const { return tree.path("area"); }
    std::string listing_file() const { return tree.path("out/list.txt"); }

    void give_to_nobody(const std::string& relative) const
    {
        if (lchown(tree.path(relative).c_str(), nobody, nobody) != 0)
            ADD_FAILURE() << "cannot give " << relative << " to nobody";
    }
    void plant_link(const std::string& target, const std::string& relative) const
    {
        tree.symlink(target, relative);
        give_to_nobody(relative);
    }

    // The program, under a time limit unless it may start no process of
    // its own.
    run_result run(const std::vector<std::string>& words, test::run_options options = {})
    {
        options.env.push_back("TZ=UTC");
        options.env.push_back("WAFFLE=" + tree.path("static"));
        options.cwd = tree.root();
        std::vector<std::string> args = {LUMBRA2_BINARY};
        if (options.process_limit == 0)
            args.insert(args.begin(), {"/usr/bin/timeout", "-s", "KILL", "60"});
        args.insert(args.end(), words.begin(), words.end());
        return test::run_program(args, options);
    }

    // Root's file as it was, and nothing made beside it.
    void expect_private_untouched(const std::string& what) const
    {
        EXPECT_EQ(tree.read("private/secret"), secret_text) << what;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tree.path("private")))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"secret"}) << what;
    }

    test::temp_tree tree;
};

// ---- A link swapped in while the run goes ------------------------------------

TEST_F(PublicationTrust, ALinkSwappedInNeverRedirectsTheListing)
{
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root: a run as root is what this guards";
    // The folder of the listing is the board user's; a process of that user
    // swaps the listing's name between its own regular file and a link to
    // root's file as fast as it can, while root runs again and again. The
    // run either publishes (replacing whatever is at the name), appends to
    // the user's own file, or refuses; root's file is never written.
    struct mode {
        const char* name;
        std::vector<std::string> words;
    } modes[] = {{"replaced", {}}, {"appended", {"/append"}}};
    for (const mode& m : modes) {
        make_tree();
        tree.write("out/other", old_text);
        tree.set_mode("out", 0755);
        give_to_nobody("out");
        give_to_nobody("out/list.txt");
        give_to_nobody("out/other");
        std::filesystem::remove(tree.path("out/other"));
        plant_link(tree.path("private/secret"), "out/other");

        // The racing user, bounded in time whatever happens to the test.
        pid_t racer = fork();
        ASSERT_GE(racer, 0);
        if (racer == 0) {
            if (setgid(nobody) != 0 || setuid(nobody) != 0)
                _exit(126);
            std::string folder = tree.path("out");
            execl(LUMBRA2_SWAP_NAMES, LUMBRA2_SWAP_NAMES, folder.c_str(), "list.txt", "other", "120",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        constexpr int most_runs = 300;
        constexpr auto most_time = std::chrono::seconds(60);
        auto started = std::chrono::steady_clock::now();
        int runs = 0, published = 0, refused = 0;
        while (runs < most_runs && std::chrono::steady_clock::now() - started < most_time) {
            std::vector<std::string> words = {"/dest=" + listing_file()};
            words.insert(words.end(), m.words.begin(), m.words.end());
            run_result r = run(words);
            ++runs;
            if (r.status == 0) {
                ++published;
                EXPECT_EQ(r.err, "") << m.name << " run " << runs;
            } else {
                ++refused;
                EXPECT_EQ(r.status, 1) << m.name << " run " << runs << ": " << r.err;
                EXPECT_EQ(r.err, "Could not open destination file '" + dos_path(listing_file()) + "'\n")
                    << m.name << " run " << runs;
            }
            if (tree.read("private/secret") != secret_text) {
                ADD_FAILURE() << m.name << ": root's file was written through the link at run " << runs;
                break;
            }
        }
        kill(racer, SIGKILL);
        int status = 0;
        waitpid(racer, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << m.name << ": the racing process ended early, status " << status;
        std::printf("[ RACED    ] %s: %d runs, %d published, %d refused\n", m.name, runs, published, refused);
        expect_private_untouched(m.name);
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << m.name;
    }
}

// ---- Links planted where the other outputs go ---------------------------------

TEST_F(PublicationTrust, PlantedLinksWhereTheOutputsGoAreRefused)
{
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root: a run as root is what this guards";
    struct row {
        const char* name;
        std::string planted;  // relative path of the link
        std::string target;   // what it leads to
        std::vector<std::string> words;
        std::string kind;     // of the refused output
        std::string shown;    // its path as the message shows it
    };
    const std::string secret = tree.path("private/secret"), missing = tree.path("private/made-by-root");
    const std::string page = tree.path("www/list.html"), doc = tree.path("www/list.json");
    const std::string zip = tree.path("out/list.zip");
    std::vector<row> rows = {
        {"a link to root's file as the page", "www/list.html", secret, {"/html=" + page}, "HTML", page},
        {"a dangling link as the page", "www/list.html", missing, {"/html=" + page}, "HTML", page},
        {"a link to root's file as the JSON file", "www/list.json", secret, {"/json=" + doc}, "JSON", doc},
        {"a dangling link as the JSON file", "www/list.json", missing, {"/json=" + doc}, "JSON", doc},
        {"a link to root's file as the feed", "www/feed.xml", secret,
         {"/url=https://board.example/", "/feed=" + tree.path("www/feed.xml")}, "feed", tree.path("www/feed.xml")},
        {"a link to root's file as the ZIP", "out/list.zip", secret, {"/zip"}, "ZIP", zip},
        {"a dangling link as the ZIP", "out/list.zip", missing, {"/zip"}, "ZIP", zip},
    };
    for (const row& w : rows) {
        make_tree();
        // The folders are the board user's, as a web folder often is.
        give_to_nobody("www");
        give_to_nobody("out");
        plant_link(w.target, w.planted);
        std::vector<std::string> words = {"/dest=" + listing_file()};
        words.insert(words.end(), w.words.begin(), w.words.end());
        run_result r = run(words);
        EXPECT_EQ(r.status, 1) << w.name;
        EXPECT_EQ(r.err, "Could not open " + w.kind + " file '" + dos_path(w.shown) + "'\n") << w.name;
        EXPECT_TRUE(std::filesystem::is_symlink(tree.path(w.planted))) << w.name;
        EXPECT_EQ(tree.read("out/list.txt"), old_text) << w.name;
        expect_private_untouched(w.name);
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << w.name;
    }
}

// ---- Hard links to root's files ------------------------------------------------

// The host's protection of hard links off while it lives, as on a host
// where anyone may link another user's file into a folder of theirs.
class hard_links_allowed {
public:
    hard_links_allowed()
    {
        std::ifstream in(setting);
        in >> old_;
        std::ofstream out(setting);
        out << "0\n";
        out.flush();
        ok_ = static_cast<bool>(out) && !old_.empty();
    }
    ~hard_links_allowed()
    {
        if (!old_.empty()) {
            std::ofstream out(setting);
            out << old_ << "\n";
        }
    }
    bool ok() const { return ok_; }

private:
    static constexpr const char* setting = "/proc/sys/fs/protected_hardlinks";
    std::string old_;
    bool ok_ = false;
};

TEST_F(PublicationTrust, HardLinksToRootsFilesAreNotThere)
{
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root: a run as root is what this guards";
    hard_links_allowed allowed;
    if (!allowed.ok())
        GTEST_SKIP() << "cannot set fs.protected_hardlinks to 0 here";
    const std::string a = area();
    const std::string listed = "<date line>" + test::heading(a) + test::file_line("readme.txt", 5, "Read this first");
    struct row {
        const char* name;
        std::string link;  // made by the board user, to root's file
        std::vector<std::string> words;
        int status;
        std::string err;
        std::string listing;  // as left, date line aside; or old_text
    };
    std::vector<row> rows = {
        {"as the banner", "area/@banner", {"/banner"}, 0, "", listed},
        {"as the descriptions file", "area/@files", {}, 0, "",
         "<date line>" + test::heading(a) + test::file_line("readme.txt", 5)},
        {"as an upload", "area/upload.txt", {}, 0, "", listed},
        {"as the advert", "area/advert.txt", {"/advert=" + a + "/advert.txt"}, 0,
         "Could not open advert file '" + dos_path(a) + "\\advert.txt'.\n", listed},
        {"as the listing, appended to", "out/list.txt", {"/append"}, 1,
         "Could not open destination file '" + dos_path(tree.path("out/list.txt")) + "'\n", secret_text},
        {"as the listing", "out/list.txt", {}, 1,
         "Could not open destination file '" + dos_path(tree.path("out/list.txt")) + "'\n", secret_text},
    };
    for (const row& w : rows) {
        make_tree();
        give_to_nobody("area");
        give_to_nobody("out");
        std::filesystem::remove(tree.path(w.link));
        test::run_options as_user;
        as_user.uid = static_cast<int>(nobody);
        run_result made = test::run_program({"/bin/ln", tree.path("private/secret"), tree.path(w.link)}, as_user);
        if (made.status == 126)
            GTEST_SKIP() << "cannot run a program as the user nobody (65534)";
        ASSERT_EQ(made.status, 0) << w.name << ": " << made.err;
        tree.set_all_mtimes(test::fixture_time);
        std::vector<std::string> words = {"/dest=" + listing_file()};
        words.insert(words.end(), w.words.begin(), w.words.end());
        run_result r = run(words);
        EXPECT_EQ(r.status, w.status) << w.name;
        EXPECT_EQ(r.err, w.err) << w.name;
        if (w.listing == secret_text)
            EXPECT_EQ(tree.read("out/list.txt"), secret_text) << w.name;
        else
            EXPECT_EQ(without_date_line(tree.read("out/list.txt")), w.listing) << w.name;
        EXPECT_EQ(tree.read("private/secret"), secret_text) << w.name;
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << w.name;
    }
}

// ---- One file named as two outputs ---------------------------------------------

TEST_F(PublicationTrust, OneFileNamedTwiceEndsTheRunBeforeTheWalk)
{
    struct row {
        const char* name;
        std::vector<std::string> words;  // after the destination
        std::string kind;                // the later output, which is refused
        std::string shown;               // its path as the option gave it
        std::function<void()> setup = [] {};
    };
    const std::string list = listing_file();
    const std::string json = tree.path("www/a.json"), html = tree.path("www/a.html");
    std::vector<row> rows = {
        {"the JSON file on the listing", {"/json=" + list}, "JSON", list},
        {"the JSON file on the page", {"/json=" + json, "/html=" + json}, "HTML", json},
        {"the JSON file on the ZIP", {"/zip", "/json=" + tree.path("out/list.zip")}, "JSON",
         tree.path("out/list.zip")},
        {"the feed on the page", {"/html=" + html, "/url=https://board.example/", "/feed=" + html}, "feed", html},
        // DOS paths are shown in lower case.
        {"the page on the listing in another case", {"/html=" + tree.path("out/LIST.TXT")}, "HTML",
         tree.path("out/list.txt")},
        {"the JSON file on the page, neither there yet, in two cases",
         {"/json=" + tree.path("www/new.json"), "/html=" + tree.path("www/NEW.json")}, "HTML",
         tree.path("www/new.json")},
        {"the page on the listing through another spelling of its folder",
         {"/html=" + tree.path("www/../out/./list.txt")}, "HTML", tree.path("www/../out/./list.txt")},
        {"the JSON file on a hard link of the listing", {"/json=" + tree.path("www/linked.json")}, "JSON",
         tree.path("www/linked.json"),
         [&] { std::filesystem::create_hard_link(listing_file(), tree.path("www/linked.json")); }},
        {"the page on a link to the listing", {"/html=" + tree.path("www/link.html")}, "HTML",
         tree.path("www/link.html"), [&] { tree.symlink(listing_file(), "www/link.html"); }},
    };
    for (const row& w : rows) {
        make_tree();
        w.setup();
        std::vector<std::string> words = {"/dest=" + list};
        words.insert(words.end(), w.words.begin(), w.words.end());
        run_result r = run(words);
        EXPECT_EQ(r.status, 1) << w.name;
        EXPECT_EQ(r.err, "Could not open " + w.kind + " file '" + dos_path(w.shown) + "'\n") << w.name;
        // Ended before the walk: no folder was read.
        EXPECT_EQ(r.out.find("access=1"), std::string::npos) << w.name << ": " << r.out;
        EXPECT_EQ(tree.read("out/list.txt"), old_text) << w.name;
        EXPECT_FALSE(tree.exists("www/a.json") || tree.exists("www/new.json") || tree.exists("www/NEW.json"))
            << w.name;
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << w.name;
    }
}

// ---- Resources that run out ------------------------------------------------------

TEST_F(PublicationTrust, AJsonFileOnAFullDevicePublishesNothing)
{
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root to mount a small file system";
    make_tree();
    tree.write("www/a.html", old_text);
    tree.write("out/list.zip", old_text);
    tree.make_dir("full");
    const std::string full = tree.path("full");
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // The JSON file alone goes where no room is left but for a few bytes.
    tree.write("full/a.json", old_text);
    {
        std::ofstream fill(full + "/fill", std::ios::binary);
        std::string block(4096, 'x');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
        }
    }
    for (int i = 0; i < 200; ++i)
        tree.write("area/file" + std::to_string(i) + ".txt", "x");
    run_result r = run({"/dest=" + listing_file(), "/zip", "/json=" + full + "/a.json", "/html=" + tree.path("www/a.html")});
    std::string json_left = tree.read("full/a.json");
    std::vector<std::string> left = hidden_files_below(tree.root());
    umount(full.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not write JSON file '" + dos_path(full + "/a.json") + "'\n");
    EXPECT_EQ(json_left, old_text);
    for (const char* name : {"out/list.txt", "out/list.zip", "www/a.html"})
        EXPECT_EQ(tree.read(name), old_text) << name;
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(PublicationTrust, AThreadThatCannotStartIsDoneWithout)
{
    // A process limit or an address space too small for a thread's stack:
    // the outputs are written on the walk's own thread, or the run says it
    // is out of memory; never an abort, never a hidden file left.
    struct row {
        const char* name;
        std::function<bool(test::run_options&, std::string& why)> limit;
    } rows[] = {
        {"one process for the user",
         [](test::run_options& o, std::string& why) {
             if (!test::running_as_root()) {
                 why = "needs root to run the program as another user";
                 return false;
             }
             if (test::address_sanitizer) {
                 why = "the leak checker needs a thread of its own at the end";
                 return false;
             }
             // A user of its own: the limit counts every process of the
             // user, and other tests run processes as nobody meanwhile.
             o.uid = 64999;
             o.process_limit = 1;
             return true;
         }},
        {"an address space of 50 MB",
         [](test::run_options& o, std::string& why) {
             if (test::address_sanitizer || test::thread_sanitizer) {
                 why = "the sanitizers' shadow memory needs more address space";
                 return false;
             }
             o.memory_limit = 50ul << 20;
             return true;
         }},
    };
    for (const row& w : rows) {
        make_tree();
        tree.set_mode("out", 0777);
        tree.set_mode("www", 0777);
        tree.set_mode("out/list.txt", 0666);
        test::run_options options;
        std::string why;
        if (!w.limit(options, why)) {
            std::printf("[ SKIPPED  ] %s: %s\n", w.name, why.c_str());
            continue;
        }
        run_result r = run({"/dest=" + listing_file(), "/zip", "/json=" + tree.path("www/a.json"),
                            "/html=" + tree.path("www/a.html")},
                           options);
        if (r.status == 126) {
            std::printf("[ SKIPPED  ] %s: cannot run the program as nobody\n", w.name);
            continue;
        }
        EXPECT_EQ(r.signal, 0) << w.name << ": " << r.err;
        if (r.status == 0) {
            EXPECT_EQ(r.err, "") << w.name;
            EXPECT_EQ(without_date_line(tree.read("out/list.txt")),
                      "<date line>" + test::heading(area()) + test::file_line("readme.txt", 5, "Read this first"))
                << w.name;
            EXPECT_NE(tree.read("www/a.json").find("\"Read this first\""), std::string::npos) << w.name;
            EXPECT_NE(tree.read("www/a.html").find("Read this first"), std::string::npos) << w.name;
        } else {
            EXPECT_EQ(r.status, 1) << w.name;
            EXPECT_EQ(r.err, "Out of memory\n") << w.name;
            EXPECT_EQ(tree.read("out/list.txt"), old_text) << w.name;
        }
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << w.name;
    }
}

TEST_F(PublicationTrust, ALargeBannerIsStreamedIntoEveryOutput)
{
    if (test::address_sanitizer || test::thread_sanitizer)
        GTEST_SKIP() << "the sanitizers' shadow memory needs more address space";
    // A 64 MiB banner with colour codes and UTF-8 text, under an address
    // space that holds the program but not a copy of the banner: each
    // output gets all of it, as the listing does.
    make_tree();
    const std::string line = "Welcome \x1b[1;33mto the board\x1b[0m caf\xc3\xa9, nothing but a banner line\r\n";
    {
        std::ofstream out(tree.path("area/@banner"), std::ios::binary);
        for (std::size_t written = 0; written < (std::size_t{64} << 20); written += line.size())
            out << line;
    }
    tree.set_all_mtimes(test::fixture_time);
    test::run_options options;
    options.memory_limit = 160ul << 20;
    run_result r = run({"/dest=" + listing_file(), "/banner", "/charset=utf-8", "/json=" + tree.path("www/a.json"),
                        "/html=" + tree.path("www/a.html")},
                       options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The banner's lines, as the JSON string holds them: colour taken out.
    const std::string shown = "Welcome to the board caf\xc3\xa9, nothing but a banner line\n";
    std::size_t lines = 0;
    for (std::size_t written = 0; written < (std::size_t{64} << 20); written += line.size())
        ++lines;
    std::string json = tree.read("www/a.json");
    std::size_t at = json.find("\"banner\": \"");
    ASSERT_NE(at, std::string::npos);
    at += std::string("\"banner\": \"").size();
    std::string escaped = "Welcome to the board caf\xc3\xa9, nothing but a banner line\\n";
    std::size_t count = 0;
    while (json.compare(at, escaped.size(), escaped) == 0) {
        at += escaped.size();
        ++count;
    }
    EXPECT_EQ(count, lines);
    EXPECT_EQ(json.compare(at, 14, "\", \"entries\": "), 0) << json.substr(at, 40);
    std::string page = tree.read("www/a.html");
    std::size_t pre = page.find("<pre class=\"banner\">");
    ASSERT_NE(pre, std::string::npos);
    std::size_t end = page.find("</pre>", pre);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - pre - std::string("<pre class=\"banner\">").size(), lines * shown.size());
    EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{});
}

TEST_F(PublicationTrust, TooFewDescriptorsNameWhatCouldNotBeOpened)
{
    // Every output and /diz short of descriptors: each limit ends the run
    // naming a file or folder of the run, or completes it; never another
    // option word's message.
    if (test::address_sanitizer)
        GTEST_SKIP() << "the sanitizers' check of a type met for the first time needs descriptors of its own, "
                        "and with four outputs every limit leaves it none";
    const std::string a = area();
    const std::string page = tree.path("www/a.html"), doc = tree.path("www/a.json");
    int completed_at = 0;
    for (int limit = 4; limit <= 40 && !completed_at; ++limit) {
        make_tree();
        tree.write("area/game.zip", "PK");
        test::run_options options;
        run_result r = test::run_program(
            {"/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + "; exec \"$0\" \"$@\"", LUMBRA2_BINARY,
             "/dest=" + listing_file(), "/zip", "/json=" + doc, "/html=" + page, "/diz"},
            [&] {
                test::run_options o;
                o.env = {"TZ=UTC", "WAFFLE=" + tree.path("static")};
                o.cwd = tree.root();
                return o;
            }());
        const std::string what = "at " + std::to_string(limit);
        if (r.status == 0) {
            completed_at = limit;
            EXPECT_EQ(r.err, "") << what;
            continue;
        }
        EXPECT_EQ(r.status, 1) << what;
        const std::vector<std::string> endings = {
            "Could not open destination file '" + dos_path(listing_file()) + "'\n",
            "Could not open ZIP file '" + dos_path(tree.path("out/list.zip")) + "'\n",
            "Could not open JSON file '" + dos_path(doc) + "'\n",
            "Could not open HTML file '" + dos_path(page) + "'\n",
            "Could not read directory '" + dos_path(a) + "\\'\n",
            "Could not read file '" + dos_path(a) + "\\@access'\n",
            "Could not read file '" + dos_path(a) + "\\@files'\n",
        };
        EXPECT_NE(std::find(endings.begin(), endings.end(), r.err), endings.end()) << what << ": " << r.err;
        EXPECT_EQ(tree.read("out/list.txt"), old_text) << what;
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << what;
    }
    EXPECT_NE(completed_at, 0);
}

}  // namespace
}  // namespace lumbra
