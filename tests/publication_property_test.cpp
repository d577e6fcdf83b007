// The listing under signals at random moments, in the spirit of crash
// testing: runs on a tree large enough to take a while are ended by
// SIGINT, SIGTERM, SIGHUP or SIGKILL at moments drawn from a fixed seed,
// from the first instant to twice the length of a run, every other one
// while threads read ahead of the walk. After each one the
// destination is byte for byte the previous listing or the whole new one,
// and, except after SIGKILL, which no handler sees, no hidden file is left.
//
// More moments by hand:
//   LUMBRA2_MOMENTS=2000 LUMBRA2_SEED=7 build/tests/lumbra2_tests --gtest_filter='Publication*'
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

int from_environment(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

TEST(PublicationProperty, DestinationIsTheOldListingOrTheWholeNewOne)
{
    test::temp_tree tree;
    const std::string area = tree.path("area");
    tree.write("static", "files: " + area + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    // Banners of 60 KB in every section make the listing megabytes long, so
    // its writes and its flush to disk take long enough to be hit.
    tree.write("area/@banner", std::string(200, 'b') + "\r\n");
    for (int d = 0; d < 60; ++d) {
        std::string folder = "area/d" + std::to_string(d);
        tree.write(folder + "/@access", "/access=1\r\n");
        tree.write(folder + "/@banner", std::string(60000, static_cast<char>('a' + d % 26)) + "\r\n");
        std::string files;
        for (int f = 0; f < 40; ++f) {
            std::string name = std::string("f") + std::to_string(f) + ".zip";
            tree.write(folder + "/" + name, std::string(static_cast<std::size_t>(f), 'x'));
            files += name + "  File " + std::to_string(f) + " of folder " + std::to_string(d) + "\r\n";
        }
        tree.write(folder + "/@files", files);
    }
    tree.make_dir("out");
    tree.set_all_mtimes(test::fixture_time);
    const std::string dest = tree.path("out/list.txt");
    std::vector<std::string> args = {LUMBRA2_BINARY, "/dest=" + dest, "/banner", "/threads=1"};

    test::run_options options;
    options.env = {"TZ=UTC", "WAFFLE=" + tree.path("static")};
    options.cwd = tree.root();
    auto started = std::chrono::steady_clock::now();
    test::run_result first = test::run_program(args, options);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string complete = test::without_date_line(tree.read("out/list.txt"));
    ASSERT_NE(complete.find("Directory of " + area + "/d59:"), std::string::npos);
    const long run_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();

    const int moments = from_environment("LUMBRA2_MOMENTS", 24);
    const unsigned seed = static_cast<unsigned>(from_environment("LUMBRA2_SEED", 20240501));
    std::mt19937 gen(seed);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGKILL};
    std::map<std::string, int> outcomes;
    for (int i = 0; i < moments; ++i) {
        int sig = signals[gen() % 4];
        // Every other run with eight threads reading ahead of the walk.
        args.back() = i % 2 ? "/threads=8" : "/threads=1";
        // Half the runs start from no listing at all, half from the last one.
        bool fresh = gen() % 2 == 0;
        if (fresh)
            std::filesystem::remove(dest);
        std::string before = fresh ? "" : tree.read("out/list.txt");
        long delay = static_cast<long>(gen() % static_cast<unsigned long>(2 * run_ns + 1));
        test::run_options o = options;
        o.while_running = [&](int pid) {
            struct timespec pause = {delay / 1000000000L, delay % 1000000000L};
            nanosleep(&pause, nullptr);
            test::send_signal(pid, sig);
        };
        test::run_result r = test::run_program(args, o);
        std::string what = "moment " + std::to_string(i) + " (" + args.back() + "): signal " + std::to_string(sig) + " after " +
                           std::to_string(delay / 1000) + " us" + (fresh ? " on no listing" : "");

        bool exists = std::filesystem::exists(dest);
        std::string after = exists ? tree.read("out/list.txt") : "";
        bool unchanged = fresh ? !exists : after == before;
        bool whole = exists && test::without_date_line(after) == complete;
        EXPECT_TRUE(unchanged || whole) << what;
        if (r.status == 0 && r.signal == 0 && r.err.empty()) {
            EXPECT_TRUE(whole) << what << ": the run ended as complete";
        }
        outcomes[whole && !unchanged ? "published" : "unchanged"]++;

        std::vector<std::string> hidden;
        for (const auto& e : std::filesystem::directory_iterator(tree.path("out")))
            if (e.path().filename().string()[0] == '.')
                hidden.push_back(e.path().string());
        if (sig != SIGKILL) {
            EXPECT_EQ(hidden, std::vector<std::string>{}) << what;
        }
        for (const auto& h : hidden)
            std::filesystem::remove(h);
        // Standard output is written out at each line end: a log cut off
        // by the signal still ends at a line end (or the blank of Ctrl-Break).
        if (!r.out.empty() && r.signal != 0) {
            EXPECT_EQ(r.out.back(), '\n') << what;
        }
    }
    RecordProperty("moments", moments);
    RecordProperty("published", outcomes["published"]);
    RecordProperty("unchanged", outcomes["unchanged"]);
    std::printf("publication: %d moments (seed %u, run %.1f ms): %d published, %d unchanged\n", moments, seed,
                static_cast<double>(run_ns) / 1e6, outcomes["published"], outcomes["unchanged"]);
}

}  // namespace
}  // namespace lumbra
