// A run as root over areas that other users may write, and a host that runs
// short of resources. What another user planted in an area or beside the
// listing (links, FIFOs, links to devices) is never followed or opened; a
// failure of the host that is not "not there" ends the run with the old
// listing untouched. Each case runs the real program on a real tree.
#include <gtest/gtest.h>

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

// What out/list.txt holds before a run. A run that ends early must leave this text byte for byte,
// so comparing with it shows that nothing was published.
const std::string old_listing = "OLD LISTING\r\n";
// Serves as both the user and the group in lchown, and as the user id of the second sweep over
// descriptor limits.
constexpr unsigned nobody = 65534;

// The sanitizers' own checks open a pipe or the process's map now and then
// (the check of a dynamic type the first time it is met, here with the
// first folder's decision, while that folder and the one it is in are
// open); with no descriptor to spare they report faults of their own.
// Limits in a sanitized build leave them four.
constexpr int sanitizer_descriptors = test::address_sanitizer ? 4 : 0;

// Holds a small tree to be listed and the builders for the text the program should print and write
// about it. The builders and make_tree go together: a size, a description or a name changed in one
// has to be changed in the other. Each TEST_F gets its own instance, but the rows inside a test
// share one tree, so they rebuild it before each run.
class TrustRun : public ::testing::Test {
protected:
    // Puts area, out and private back to a known state; anything else a row writes beside them,
    // such as options.cfg, stays until the test ends. It has to come before a row's own changes,
    // which remove or link over files made here.
    void make_tree()
    {
        // remove_all deletes a symbolic link itself and does not go through it. That matters once
        // a row has turned out into a link or planted links in area: only the link goes here, and
        // its target goes with private.
        std::filesystem::remove_all(tree.path("area"));
        std::filesystem::remove_all(tree.path("out"));
        std::filesystem::remove_all(tree.path("private"));
        // The static file tells the program which folder to list; run() passes its path in the
        // WAFFLE variable.
        tree.write("static", "files: " + area() + "\r\n");
        tree.write("area/@access", "/access=1\r\n");
        // Only the top folder has a descriptions file. This is why games_line() expects "'@files'
        // not found" and root_line() does not, and why pong.zip is listed without a description.
        tree.write("area/@files", "readme.txt  Read this first\r\n");
        // Five bytes here and two in pong.zip are the sizes that sections() and the rows pass to
        // file_line.
        tree.write("area/readme.txt", "hello");
        tree.write("area/games/@access", "/access=1\r\n");
        tree.write("area/games/pong.zip", "pp");
        tree.write("out/list.txt", old_listing);
        // Root's own, for nobody else's eyes.
        tree.write("private/secret", "ROOT ONLY\r\n");
        // With this mode only the owner can read the text, so "ROOT ONLY" in a listing means that
        // the run used root's rights to fetch it.
        tree.set_mode("private/secret", 0600);
        // A valid access line of 11 bytes: 9 characters and the line end. The row about root's own
        // links relies on that size for link.txt.
        tree.write("private/access", "/access=1\r\n");
    }

    std::string area() const { return tree.path("area"); }
    std::string listing_file() const { return tree.path("out/list.txt"); }

    // Something at relative that belongs to the user nobody, itself and not
    // what it leads to.
    void give_to_nobody(const std::string& relative) const
    {
        // lchown changes the link and not its target. With chown, a link to private/secret would
        // hand root's own file to nobody, and the row would no longer test anything.
        if (lchown(tree.path(relative).c_str(), nobody, nobody) != 0)
            ADD_FAILURE() << "cannot give " << relative << " to nobody";
    }
    // The owner of the link is the whole difference between this and a plain tree.symlink: a link
    // made by tree.symlink in a root run stays root's own and is expected to be followed.
    void plant_link(const std::string& target, const std::string& relative) const
    {
        tree.symlink(target, relative);
        give_to_nobody(relative);
    }

    // The program, under a time limit so that a run that waits for ever
    // fails instead of hanging the suite.
    run_result run(const std::vector<std::string>& words, std::vector<std::string> env = {}, int seconds = 30)
    {
        test::run_options options;
        options.env = std::move(env);
        // A fixed time zone keeps the dates in the listing independent of the host's setting, as
        // the expected lines are built from one fixed time.
        options.env.push_back("TZ=UTC");
        options.env.push_back("WAFFLE=" + tree.path("static"));
        options.cwd = tree.root();
        // KILL cannot be caught or ignored, so it also ends a run that is blocked in the open of a
        // FIFO or reading an endless device.
        std::vector<std::string> args = {"/usr/bin/timeout", "-s", "KILL", std::to_string(seconds), LUMBRA2_BINARY};
        args.insert(args.end(), words.begin(), words.end());
        run_result r = test::run_program(args, options);
        // The time taken differs from run to run. It is replaced here so that the closing line can
        // be compared with the "T seconds" in console().
        r.out = fixed_timing(r.out);
        return r;
    }

    // The output up to the point where the walk starts. It is all that a run prints when the
    // destination or the advert cannot be opened, so those rows expect exactly this and no closing
    // line.
    std::string console_start(const std::string& settings, const std::string& dest) const
    {
        return banner + settings + "Scanning from " + area() + "   Destination file " + dest + "\n\n";
    }
    // The output of a run that completes: the start, one line for each folder in walk, then the
    // closing line. The rows add the folder lines in the order in which they are printed.
    std::string console(const std::string& walk, const std::string& settings = summary_lines()) const
    {
        return console_start(settings, listing_file()) + walk + "\nLumbra done, took T seconds.\n";
    }
    // The extra text lands between the access level and "done" and brings its own comma and space.
    // For example "adding @banner, " gives "access=1, adding @banner, done".
    std::string root_line(const std::string& extra = "") const { return area() + "  access=1, " + extra + "done\n"; }
    std::string games_line() const { return area() + "/games  access=1, '@files' not found, done\n"; }
    // The listing of the untouched tree without its date line: folders come before files, and each
    // folder gets its own heading after the one above it. A row that expects exactly this says
    // that the planted entry left no trace at all.
    std::string sections(const std::string& top = "", const std::string& extra_entries = "") const
    {
        return heading(area()) + top + extra_entries + dir_line("games") +
               file_line("readme.txt", 5, "Read this first") + heading(area() + "/games") + file_line("pong.zip", 2);
    }

    test::temp_tree tree;
};

// ---- Files planted by other users --------------------------------------------

TEST_F(TrustRun, PlantedFilesAreNotThereForARunAsRoot)
{
    // Without root's rights lchown to another user fails, so the rows could not be set up.
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root: a run as root is what this guards, and only root can give files to nobody";
    const std::string a = area();
    const std::string unchanged = "<unchanged>";
    // One planted entry and everything the run should show for it. The expected texts are built
    // together with the array, before any tree exists, so they may depend on paths but not on what
    // a file holds at that moment.
    struct row {
        const char* name;
        // Called after make_tree and once for each thread setting, so it must start from the fresh
        // tree and leave nothing behind in the closure.
        std::function<void()> plant;
        std::vector<std::string> words;  // after "/dest=" and the listing
        int status;
        std::string err, out;
        std::string listing;  // as left, date line put aside; or unchanged
        std::string dest = "out/list.txt";
    } rows[] = {
        {"a link to a root-only file as a banner",
         [&] { plant_link(tree.path("private/secret"), "area/@banner"); }, {"/banner"}, 0, "",
         console(root_line() + games_line(), summary_lines(true)), "<date line>" + sections()},
        {"a link to a root-only file as a descriptions file",
         [&] {
             // The real file has to go first, as a link cannot be made over an existing name. The
             // refused link then counts as no file: readme.txt loses its description and the
             // console says "'@files' not found".
             std::filesystem::remove(tree.path("area/@files"));
             tree.write("private/files", "readme.txt  Root's own words\r\n");
             tree.set_mode("private/files", 0600);
             plant_link(tree.path("private/files"), "area/@files");
         },
         {}, 0, "", console(root_line("'@files' not found, ") + games_line()),
         "<date line>" + heading(a) + dir_line("games") + file_line("readme.txt", 5) + heading(a + "/games") +
             file_line("pong.zip", 2)},
        {"a link to /dev/zero as a descriptions file",
         [&] {
             // Reading /dev/zero never reaches an end, so a run that followed this link would be
             // stopped by the time limit or by lack of memory instead of finishing with status 0.
             std::filesystem::remove(tree.path("area/@files"));
             plant_link("/dev/zero", "area/@files");
         },
         {}, 0, "", console(root_line("'@files' not found, ") + games_line()),
         "<date line>" + heading(a) + dir_line("games") + file_line("readme.txt", 5) + heading(a + "/games") +
             file_line("pong.zip", 2)},
        {"a link to an access file",
         [&] {
             // The target is a valid access file, so following the link would open the folder to
             // the listing. Refused, it makes games a folder without access: its name still stands
             // in the root's section, but it gets no section of its own.
             std::filesystem::remove(tree.path("area/games/@access"));
             plant_link(tree.path("private/access"), "area/games/@access");
         },
         {}, 0, "", console(root_line() + a + "/games  skipping ['@access' not found]\n"),
         "<date line>" + heading(a) + dir_line("games") + file_line("readme.txt", 5, "Read this first")},
        {"a link to an access file in another spelling",
         [&] {
             // The exact name is absent, so the program finds this entry only by comparing names
             // without regard to case. That second way to a file must refuse a planted link just
             // as the first does.
             std::filesystem::remove(tree.path("area/games/@access"));
             plant_link(tree.path("private/access"), "area/games/@ACCESS");
         },
         {}, 0, "", console(root_line() + a + "/games  skipping ['@access' not found]\n"),
         "<date line>" + heading(a) + dir_line("games") + file_line("readme.txt", 5, "Read this first")},
        {"a FIFO as an access file",
         [&] {
             // An ordinary open of a FIFO for reading waits until somebody opens it for writing,
             // which nobody does here. The run has to recognise it without waiting and treat the
             // access file as missing.
             std::filesystem::remove(tree.path("area/games/@access"));
             test::make_fifo(tree.path("area/games/@access"));
             give_to_nobody("area/games/@access");
         },
         {}, 0, "", console(root_line() + a + "/games  skipping ['@access' not found]\n"),
         "<date line>" + heading(a) + dir_line("games") + file_line("readme.txt", 5, "Read this first")},
        {"a link to a root-only file as the advert",
         [&] { plant_link(tree.path("private/secret"), "area/advert.txt"); }, {"/advert=" + a + "/advert.txt"}, 0,
         "Could not open advert file '" + dos_path(a) + "\\advert.txt'.\n",
         console(root_line() + games_line(), summary_lines(false, a + "/advert.txt")), "<date line>" + sections()},
        {"a link to a root-only file as a mail-server header",
         [&] { plant_link(tree.path("private/secret"), "area/header.txt"); },
         {"/mailserv=" + a + "/header.txt"}, 0, "",
         console(root_line("[root-dir file not found], ") + games_line(),
                 summary_lines(false, "", "Mail Server  header " + a + "/header.txt\n")),
         "<date line>\r\n\r\n" + dir_line("games") + file_line("readme.txt", 5, "Read this first") +
             "\r\n\r\nDirectory of games:\r\n\r\n" + file_line("pong.zip", 2)},
        {"a link to a folder as an entry of the walk",
         [&] {
             // The target has its own access file, so the walk would list key.txt if it went in.
             // The expected output is that of the plain tree: the link is not even named as an
             // entry.
             tree.write("private/hidden/@access", "/access=1\r\n");
             tree.write("private/hidden/key.txt", "k");
             plant_link(tree.path("private/hidden"), "area/elsewhere");
         },
         {}, 0, "", console(root_line() + games_line()), "<date line>" + sections()},
        {"a dangling link as the destination",
         [&] {
             // Opening this path for writing with creation would make a new file where the link
             // points, owned by root. The check for private/made-by-root after the run catches
             // that.
             std::filesystem::remove(tree.path("out/list.txt"));
             plant_link(tree.path("private/made-by-root"), "out/list.txt");
         },
         {}, 1, "Could not open destination file '" + dos_path(listing_file()) + "'\n",
         console_start(summary_lines(), listing_file()), "<no listing>"},
        {"a link to a root-only file as the destination",
         [&] {
             // Here the target exists, so a run that followed the link would overwrite root's
             // file; the comparison of private/secret after the run would show it.
             std::filesystem::remove(tree.path("out/list.txt"));
             plant_link(tree.path("private/secret"), "out/list.txt");
         },
         {}, 1, "Could not open destination file '" + dos_path(listing_file()) + "'\n",
         console_start(summary_lines(), listing_file()), "<no listing>"},
        {"a FIFO as the destination",
         [&] {
             // Opening a FIFO for writing waits for a reader, so a run that took it as an ordinary
             // file would hang until the time limit.
             std::filesystem::remove(tree.path("out/list.txt"));
             test::make_fifo(tree.path("out/list.txt"));
             give_to_nobody("out/list.txt");
         },
         {}, 1, "Could not open destination file '" + dos_path(listing_file()) + "'\n",
         console_start(summary_lines(), listing_file()), "<no listing>"},
        {"a link to a root-only file as the destination, appended to",
         [&] {
             // Appending uses what is already at the destination, unlike a fresh listing, so the
             // refusal is checked for it separately.
             std::filesystem::remove(tree.path("out/list.txt"));
             plant_link(tree.path("private/secret"), "out/list.txt");
         },
         {"/append"}, 1, "Could not open destination file '" + dos_path(listing_file()) + "'\n",
         console_start(summary_lines(), listing_file()), "<no listing>"},
        {"a link to a root-only file as a banner in a folder reached through a link of root's",
         [&] {
             // Two owners on one path: the link to the folder is root's and is followed, so linked
             // is walked and listed, while the banner inside it is planted and stays out. Trust in
             // the way to a folder does not carry over to its entries.
             tree.write("private/linked/@access", "/access=1\r\n");
             plant_link(tree.path("private/secret"), "private/linked/@banner");
             tree.symlink(tree.path("private/linked"), "area/linked");
         },
         {"/banner"}, 0, "",
         console(root_line() + games_line() + a + "/linked  access=1, '@files' not found, done\n", summary_lines(true)),
         "<date line>" + heading(a) + dir_line("games") + dir_line("linked") +
             file_line("readme.txt", 5, "Read this first") + heading(a + "/games") + file_line("pong.zip", 2) +
             heading(a + "/linked")},
        {"a link to a root-only file as a banner in a folder below one reached through a link of root's",
         [&] {
             // The same, one level further down: deeper is a real folder reached only by way of
             // root's link, and its entries are still judged by their own owner.
             tree.write("private/linked/@access", "/access=1\r\n");
             tree.write("private/linked/deeper/@access", "/access=1\r\n");
             plant_link(tree.path("private/secret"), "private/linked/deeper/@banner");
             tree.symlink(tree.path("private/linked"), "area/linked");
         },
         {"/banner"}, 0, "",
         console(root_line() + games_line() + a + "/linked  access=1, '@files' not found, done\n" + a +
                     "/linked/deeper  access=1, '@files' not found, done\n",
                 summary_lines(true)),
         "<date line>" + heading(a) + dir_line("games") + dir_line("linked") +
             file_line("readme.txt", 5, "Read this first") + heading(a + "/games") + file_line("pong.zip", 2) +
             heading(a + "/linked") + dir_line("deeper") + heading(a + "/linked/deeper")},
        {"a link of root's that leads through a planted link",
         [&] {
             // Both via and via.txt are root's links, but their way leads through games/hidden,
             // which is nobody's. One untrusted link on the way is enough to drop the entry, so
             // neither name is listed, and neither is hidden.
             tree.write("private/hidden/@access", "/access=1\r\n");
             plant_link(tree.path("private/hidden"), "area/games/hidden");
             tree.symlink("games/hidden", "area/via");
             tree.symlink("games/hidden/@access", "area/via.txt");
         },
         {}, 0, "", console(root_line() + games_line()), "<date line>" + sections()},
        {"root's own links are followed",
         [&] {
             // The counterpart to the rows above: a program that refused every link would fail
             // here. The banner text appears in the listing, and link.txt is shown with 11 bytes,
             // the size of private/access.
             tree.symlink(tree.path("private/secret"), "area/@banner");
             tree.symlink(tree.path("private/access"), "area/link.txt");
         },
         {"/banner"}, 0, "", console(root_line("adding @banner, ") + games_line(), summary_lines(true)),
         "<date line>" + heading(a) + "ROOT ONLY\r\n\r\n" + dir_line("games") + file_line("link.txt", 11) +
             file_line("readme.txt", 5, "Read this first") + heading(a + "/games") + file_line("pong.zip", 2)},
    };
    // The walk's own look at each folder, and the threads' that open each
    // folder through the one it is in.
    for (const char* threads : {"/threads=1", "/threads=8"})
        for (const auto& row : rows) {
            const std::string name = std::string(row.name) + ", " + threads;
            // The previous run may have published a listing and its row has changed the tree, so
            // each run starts afresh.
            make_tree();
            row.plant();
            // Comes after plant, as the planting itself gives files and folders new times, and the
            // listing shows them.
            tree.set_all_mtimes(test::fixture_time);
            std::vector<std::string> words = {"/dest=" + tree.path(row.dest), threads};
            words.insert(words.end(), row.words.begin(), row.words.end());
            run_result r = run(words);
            EXPECT_EQ(r.status, row.status) << name;
            // A run killed at the time limit is meant to show up here, apart from a wrong status.
            EXPECT_EQ(r.signal, 0) << name;
            EXPECT_EQ(r.err, row.err) << name;
            EXPECT_EQ(r.out, row.out) << name;
            // The destination is still whatever was planted. symlink_status looks at the link
            // itself, so a link or a FIFO passes, while a regular file put in its place by the run
            // fails.
            if (row.listing == "<no listing>") {
                // Nothing was made, written or followed.
                EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(tree.path(row.dest))))
                    << name;
                EXPECT_FALSE(tree.exists("private/made-by-root")) << name;
            } else {
                // The date line is put aside by the helper, which leaves "<date line>" in its
                // place, so the rest can be compared exactly.
                EXPECT_EQ(without_date_line(tree.read(row.dest)), row.listing) << name;
            }
            // Checked for every row, whatever the listing says: a write or an append through a
            // link would have changed root's file.
            EXPECT_EQ(tree.read("private/secret"), "ROOT ONLY\r\n") << name;
            EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << name;
        }
}

TEST_F(TrustRun, LinksFollowedUpToTheHostsLimitAndLoopsNotAtAll)
{
    // The lookup of a run as root follows links itself, one at a time: as
    // many as the host would (40) and no more, so a loop of root's own links
    // ends it as not there instead of holding the run for ever. Each run is
    // bounded in time: one that loops is killed and fails.
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root: only a run as root looks paths up one link at a time";
    const std::string a = area();
    // Links private/chain/1 .. n-1 in turn, the last to what, and the link
    // at relative to the first: n links in all.
    auto chain = [&](int n, const std::string& what, const std::string& relative) {
        // For n = 3 this makes private/chain/1 to "2" and private/chain/2 to the target, and
        // relative leads to private/chain/1: three links. The bare numbers are resolved in the
        // folder of the link, so the chain stays inside private/chain. For n = 1 the loop makes
        // nothing and relative leads straight to the target.
        for (int i = 1; i < n; ++i)
            tree.symlink(i + 1 < n ? std::to_string(i + 1) : what, "private/chain/" + std::to_string(i));
        tree.symlink(n > 1 ? tree.path("private/chain/1") : what, relative);
    };
    // The two links name each other, and the one at relative leads into them from outside, so no
    // lookup through it ever reaches a file.
    auto loop = [&](const std::string& relative) {
        tree.symlink("two", "private/loop/one");
        tree.symlink("one", "private/loop/two");
        tree.symlink(tree.path("private/loop/one"), relative);
    };
    // The listing when the banner was reached. With 40 links the text of private/secret must be in
    // it; with 41 the row expects the plain sections, so the two rows together fix the limit from
    // both sides.
    const std::string banner_found = "<date line>" + heading(a) + "ROOT ONLY\r\n\r\n" + dir_line("games") +
                                     file_line("readme.txt", 5, "Read this first") + heading(a + "/games") +
                                     file_line("pong.zip", 2);
    const std::string refused = "Could not open destination file '" + dos_path(listing_file()) + "'\n";
    struct row {
        const char* name;
        std::function<void()> plant;
        std::vector<std::string> words;  // after "/dest=" and the listing
        int status;
        std::string err, out;
        std::string listing;  // as left, date line put aside
    } rows[] = {
        {"40 links to the banner", [&] { chain(40, tree.path("private/secret"), "area/@banner"); }, {"/banner"}, 0,
         "", console(root_line("adding @banner, ") + games_line(), summary_lines(true)), banner_found},
        {"41 links to the banner", [&] { chain(41, tree.path("private/secret"), "area/@banner"); }, {"/banner"}, 0,
         "", console(root_line() + games_line(), summary_lines(true)), "<date line>" + sections()},
        {"a loop as the banner", [&] { loop("area/@banner"); }, {"/banner"}, 0, "",
         console(root_line() + games_line(), summary_lines(true)), "<date line>" + sections()},
        {"a link to itself as the banner", [&] { tree.symlink("@banner", "area/@banner"); }, {"/banner"}, 0, "",
         console(root_line() + games_line(), summary_lines(true)), "<date line>" + sections()},
        {"a loop as an entry of the walk", [&] { loop("area/round"); }, {}, 0, "", console(root_line() + games_line()),
         "<date line>" + sections()},
        {"a loop as the advert", [&] { loop("area/advert.txt"); }, {"/advert=" + a + "/advert.txt"}, 0,
         "Could not open advert file '" + dos_path(a) + "\\advert.txt'.\n",
         console(root_line() + games_line(), summary_lines(false, a + "/advert.txt")), "<date line>" + sections()},
        {"a loop as the destination",
         [&] {
             std::filesystem::remove(listing_file());
             loop("out/list.txt");
         },
         {}, 1, refused, console_start(summary_lines(), listing_file()), "<no listing>"},
        {"a loop as the destination's folder",
         [&] {
             // Now the folder is the loop and not the file in it, so the lookup fails before the
             // name of the listing is reached. The old listing goes with the real folder.
             std::filesystem::remove_all(tree.path("out"));
             loop("out");
         },
         {}, 1, refused, console_start(summary_lines(), listing_file()), "<no listing>"},
    };
    for (const auto& row : rows) {
        make_tree();
        std::filesystem::remove_all(tree.path("private/chain"));
        std::filesystem::remove_all(tree.path("private/loop"));
        tree.make_dir("private/chain");
        // The links are made inside these folders, so they must stand before plant runs.
        tree.make_dir("private/loop");
        row.plant();
        tree.set_all_mtimes(test::fixture_time);
        std::vector<std::string> words = {"/dest=" + listing_file()};
        words.insert(words.end(), row.words.begin(), row.words.end());
        // Ten seconds instead of the usual thirty: several rows would otherwise each hold the
        // suite for the full time if the lookup went round in a loop.
        run_result r = run(words, {}, 10);
        EXPECT_EQ(r.signal, 0) << row.name;
        EXPECT_EQ(r.status, row.status) << row.name;
        EXPECT_EQ(r.err, row.err) << row.name;
        EXPECT_EQ(r.out, row.out) << row.name;
        if (row.listing == "<no listing>") {
            std::error_code ec;  // through a loop: the host says ELOOP
            // The form with an error code is needed, as the other one throws when out itself is a
            // loop. On that error the status is not that of a regular file, so the check holds.
            EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(listing_file(), ec)))
                << row.name;
            EXPECT_FALSE(tree.exists("private/loop/list.txt")) << row.name;
        } else {
            EXPECT_EQ(without_date_line(tree.read("out/list.txt")), row.listing) << row.name;
        }
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << row.name;
    }
}

// ---- Resources that fail ------------------------------------------------------

TEST_F(TrustRun, FailuresOfTheHostEndTheRunUnpublished)
{
    const std::string a = area();
    // The library is loaded into the program and makes a chosen call fail with a chosen error for
    // a chosen path, which the variables in each row name.
    const std::string faults = std::string("LD_PRELOAD=") + LUMBRA2_FAULT_LIBRARY;
    // A run as root opens a path one folder at a time.
    const std::string open_call = test::running_as_root() ? "LUMBRA_FAULT_CALL=openat" : "LUMBRA_FAULT_CALL=open";
    // Each row expects status 1, so there is no column for it. The expected output shows how far
    // the run came: a failing games/@access stops after the folder's name, while a failure in
    // reading the folder stops after "access=1, ".
    struct row {
        const char* name;
        // The first row writes games/@files in its exact spelling, so the failing read of the
        // folder is met when its entries are listed and is reported for the directory. The second
        // leaves the file out, so the same call fails in the search for another spelling and is
        // reported for @files.
        std::function<void()> setup;
        std::vector<std::string> words;  // after "/dest=" and the listing
        std::vector<std::string> env;
        std::string err, out;
    } rows[] = {
        {"a folder whose reading fails", [&] { tree.write("area/games/@files", "pong.zip  Pong\r\n"); }, {},
         {faults, "LUMBRA_FAULT_CALL=getdents64", "LUMBRA_FAULT_ERRNO=EIO", "LUMBRA_FAULT_PATH=/area/games"},
         "Could not read directory '" + dos_path(a) + "\\games\\'\n",
         console_start(summary_lines(), listing_file()) + root_line() + a + "/games  access=1, "},
        {"a stale folder read for a name in another spelling", [] {}, {},
         {faults, "LUMBRA_FAULT_CALL=getdents64", "LUMBRA_FAULT_ERRNO=ESTALE", "LUMBRA_FAULT_PATH=/area/games"},
         "Could not read file '" + dos_path(a) + "\\games\\@files'\n",
         console_start(summary_lines(), listing_file()) + root_line() + a + "/games  access=1, "},
        {"an access file that fails to open", [] {}, {},
         {faults, "LUMBRA_FAULT_CALL=openat", "LUMBRA_FAULT_ERRNO=EIO", "LUMBRA_FAULT_PATH=/games/@access"},
         "Could not read file '" + dos_path(a) + "\\games\\@access'\n",
         console_start(summary_lines(), listing_file()) + root_line() + a + "/games  "},
        {"a folder that fails to open",
         [] {}, {},
         {faults, "LUMBRA_FAULT_CALL=openat", "LUMBRA_FAULT_ERRNO=ENFILE", "LUMBRA_FAULT_PATH=/area/games",
          "LUMBRA_FAULT_NTH=1"},
         "Could not read directory '" + dos_path(a) + "\\games\\'\n",
         console_start(summary_lines(), listing_file()) + root_line() + a + "/games  "},
        {"the static file fails to open", [] {}, {},
         {faults, "LUMBRA_FAULT_CALL=open", "LUMBRA_FAULT_ERRNO=EIO", "LUMBRA_FAULT_PATH=/static"},
         "Could not read file '" + dos_path(tree.path("static")) + "'\n", banner},
        {"a configuration file fails to open", [&] { tree.write("options.cfg", "/access=1\r\n"); },
         {"/config=" + tree.path("options.cfg")},
         {faults, "LUMBRA_FAULT_CALL=open", "LUMBRA_FAULT_ERRNO=EMFILE", "LUMBRA_FAULT_PATH=options.cfg"},
         "Could not read file '" + tree.path("options.cfg") + "'\n",
         banner + "Configuration file '" + tree.path("options.cfg") + "': "},
        {"an advert that fails to open", [&] { tree.write("advert.txt", "Call us\r\n"); },
         {"/advert=" + tree.path("advert.txt")},
         {faults, open_call, "LUMBRA_FAULT_ERRNO=ENOMEM", "LUMBRA_FAULT_PATH=advert.txt"},
         "Could not read file '" + dos_path(tree.path("advert.txt")) + "'\n",
         console_start(summary_lines(false, tree.path("advert.txt")), listing_file())},
    };
    for (const auto& row : rows) {
        make_tree();
        row.setup();
        tree.set_all_mtimes(test::fixture_time);
        std::vector<std::string> words = {"/dest=" + listing_file()};
        words.insert(words.end(), row.words.begin(), row.words.end());
        run_result r = run(words, row.env);
        EXPECT_EQ(r.status, 1) << row.name;
        EXPECT_EQ(r.err, row.err) << row.name;
        EXPECT_EQ(r.out, row.out) << row.name;
        // Even a failure deep in the walk, after the root folder was done, must not have touched
        // the published file.
        EXPECT_EQ(tree.read("out/list.txt"), old_listing) << row.name;
        EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << row.name;
    }
}

TEST_F(TrustRun, TooFewDescriptorsEndTheRunUnpublished)
{
    // With few descriptors a folder or a file in it cannot be opened; it
    // must not pass for a folder without an access file. Every limit up to
    // one that is enough ends the run unpublished or completes it, never
    // anything between; a run as root looks paths up through one more
    // descriptor, so both kinds of run are swept.
    const std::string a = area();
    // The value -1 stands for the user the tests run as; nobody is added only when the tests have
    // the right to change user.
    std::vector<int> users = {-1};
    if (test::running_as_root())
        users.push_back(static_cast<int>(nobody));
    std::vector<std::string> seen;
    for (int user : users) {
        int completed_at = 0;
        // Starts one above the three standard streams, at 4, or at 8 in a build with the address
        // sanitizer, and stops at the first limit that lets the run complete.
        for (int limit = 4 + sanitizer_descriptors; limit <= 16 && !completed_at; ++limit) {
            make_tree();
            tree.set_all_mtimes(test::fixture_time);
            // Everything open to the other user; the listing's folder writable.
            tree.set_mode("", 0755);
            tree.set_mode("static", 0644);
            // The other user needs to make files in this folder as well as write the old listing;
            // otherwise the runs as nobody would fail for lack of rights at each limit and never
            // complete.
            tree.set_mode("out", 0777);
            tree.set_mode("out/list.txt", 0666);
            test::run_options options;
            options.env = {"TZ=UTC", "WAFFLE=" + tree.path("static")};
            options.cwd = tree.root();
            options.uid = user;
            // The shell lowers the limit and then becomes the program, so only the program is
            // short of descriptors and not the test. The binary is $0 and the destination is "$@",
            // quoted so that paths reach the program unchanged.
            run_result r = test::run_program(
                {"/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + "; exec \"$0\" \"$@\"", LUMBRA2_BINARY,
                 "/dest=" + listing_file()},
                options);
            // A shell gives 126 for a command it found but could not execute, for instance when
            // nobody may not enter the build folder. That says nothing about descriptors, so the
            // test is skipped.
            if (r.status == 126)
                GTEST_SKIP() << "cannot run the program as the user nobody (65534)";
            r.out = fixed_timing(r.out);
            const std::string what = std::to_string(user) + " at " + std::to_string(limit);
            if (r.status == 0) {
                completed_at = limit;
                EXPECT_EQ(r.err, "") << what;
                // A folder or file that could not be opened and passed for missing would still
                // give status 0, but with "not found" or "skipping" in the output. The exact
                // comparison here catches that.
                EXPECT_EQ(r.out, console(root_line() + games_line())) << what;
                EXPECT_EQ(without_date_line(tree.read("out/list.txt")), "<date line>" + sections()) << what;
            } else {
                EXPECT_EQ(r.status, 1) << what;
                // Which open runs short depends on the limit and the user, so any of these endings
                // is accepted, but no other text: each names the folder or file that could not be
                // opened.
                const std::vector<std::string> endings = {
                    "Could not open destination file '" + dos_path(listing_file()) + "'\n",
                    "Could not read directory '" + dos_path(a) + "\\'\n",
                    "Could not read directory '" + dos_path(a) + "\\games\\'\n",
                    "Could not read file '" + dos_path(a) + "\\@access'\n",
                    "Could not read file '" + dos_path(a) + "\\@files'\n",
                    "Could not read file '" + dos_path(a) + "\\games\\@access'\n",
                    "Could not read file '" + dos_path(a) + "\\games\\@files'\n",
                };
                EXPECT_NE(std::find(endings.begin(), endings.end(), r.err), endings.end()) << what << ": " << r.err;
                EXPECT_EQ(tree.read("out/list.txt"), old_listing) << what;
                // Keeps only the kind of failure: "Could not read file 'x'" becomes "Could not
                // read file", which is what the checks after the sweep look for.
                seen.push_back(r.err.substr(0, r.err.find(" '")));
            }
            EXPECT_EQ(hidden_files_below(tree.root()), std::vector<std::string>{}) << what;
        }
        // Sixteen descriptors must be enough for this tree. Without this check a program that
        // failed at every limit would pass the sweep.
        EXPECT_NE(completed_at, 0) << user;
    }
    // Both a folder and a file were met short of descriptors (in a
    // sanitized build the limits that show it are left out, see above).
    if (sanitizer_descriptors == 0) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), "Could not read directory"), seen.end());
        EXPECT_NE(std::find(seen.begin(), seen.end(), "Could not read file"), seen.end());
    }
}

// ---- The case-blind lookup and a folder that changes ---------------------------

TEST_F(TrustRun, NamesInAnotherSpellingSeenAfterTheFolderChanged)
{
    // The root's access file, in another spelling, is a FIFO: the run has
    // read the root's names to find it, and waits in it while the test puts
    // a descriptions file there, also in another spelling. It must be found.
    make_tree();
    std::filesystem::remove(tree.path("area/@access"));
    std::filesystem::remove(tree.path("area/@files"));
    // Made by the user who runs the test, so a run as root reads it, unlike the FIFO that was
    // given to nobody.
    test::make_fifo(tree.path("area/@ACCESS"));
    tree.set_all_mtimes(test::fixture_time);
    test::run_options options;
    options.env = {"TZ=UTC", "WAFFLE=" + tree.path("static")};
    options.cwd = tree.root();
    // The order of the steps here is the test: the FIFO is held open first, the descriptions file
    // is made next, and the access line is sent last. If the line went first, the run could look
    // for descriptions before the file was there.
    options.while_running = [&](int) {
        int writer = test::hold_fifo_writer(tree.path("area/@ACCESS"));
        tree.write("area/@FILES", "readme.txt  Found all the same\r\n");
        const std::string line = "/access=1\r\n";
        if (::write(writer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            ADD_FAILURE() << "cannot write the access line";
        // The reader sees the end of the access file only when the last writer is closed; until
        // then the run would go on waiting.
        test::close_fd(writer);
    };
    run_result r = test::run_program({LUMBRA2_BINARY, "/dest=" + listing_file()}, options);
    r.out = fixed_timing(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The root's line has no "'@files' not found", so the names read before the FIFO was opened
    // were not taken as final.
    EXPECT_EQ(r.out, console(root_line() + games_line()));
    // The description can only come from the file written during the run, so it shows that the
    // file was read and not merely noticed.
    EXPECT_EQ(without_date_line(tree.read("out/list.txt")),
              "<date line>" + heading(area()) + dir_line("games") + file_line("readme.txt", 5, "Found all the same") +
                  heading(area() + "/games") + file_line("pong.zip", 2));
}

}  // namespace
}  // namespace lumbra
