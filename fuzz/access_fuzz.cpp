// The access line of a directory against the run's levels, groups and
// password setting. Bytes 0-1 give max_access, 2-3 max_priv (little end
// first), byte 4 pass_dirs (bit 0) and the number of groups (bits 1-3),
// then two bytes per group; the rest is the access file.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config/options.h"
#include "fuzz_support.h"
#include "listing/access.h"
#include "run/end_run.h"

namespace {

std::int16_t int16_at(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Every verdict text of an allowed token must agree with the settings.
void check_verdicts(std::string_view status, bool listed)
{
    const auto& s = lumbra::run_settings;
    static const char* const refusals[] = {
        "skipping [access too high]", "skipping [privilege too high]", "skipping [not in group]",
        "skipping [access denied]",   "skipping [password protected]",
    };
    if (!listed) {
        std::string bad = "Bad '" + std::string(s.access_file.view()) + "' file";
        if (status == bad)
            return;
        bool ends = false;
        for (const char* r : refusals) {
            std::string_view rv(r);
            if (status.size() >= rv.size() && status.substr(status.size() - rv.size()) == rv) {
                status.remove_suffix(rv.size());
                ends = true;
                break;
            }
        }
        fuzz::check(ends, "a skipped directory ends with a refusal text");
    }
    while (!status.empty()) {
        int n = 0, used = 0;
        std::string piece(status.substr(0, 64));
        if (starts_with(status, "access=")) {
            fuzz::check(std::sscanf(piece.c_str(), "access=%d, %n", &n, &used) == 1 && used > 0,
                        "access verdict form");
            fuzz::check(n <= s.max_access, "allowed access within max_access");
        } else if (starts_with(status, "priv=")) {
            fuzz::check(std::sscanf(piece.c_str(), "priv=%d, %n", &n, &used) == 1 && used > 0,
                        "priv verdict form");
            fuzz::check(n <= s.max_priv, "allowed priv within max_priv");
        } else if (starts_with(status, "group ")) {
            fuzz::check(std::sscanf(piece.c_str(), "group %d, %n", &n, &used) == 1 && used > 0,
                        "group verdict form");
            char text[16];
            std::snprintf(text, sizeof text, ", %d,", n);
            fuzz::check(std::strstr(s.group_list.c_str(), text) != nullptr, "matched group is a run group");
        } else if (starts_with(status, "passworded, ")) {
            fuzz::check(s.pass_dirs != 0, "passworded only with pass_dirs");
            used = 12;
        } else {
            fuzz::broken("unknown verdict text");
        }
        fuzz::check(n >= -32768 && n <= 32767, "16-bit number");
        status.remove_prefix(static_cast<std::size_t>(used));
    }
}

int judge(lumbra::host::console_capture& cap, std::string_view line);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return -1;
    auto& cap = fuzz::fresh_run();
    auto& s = lumbra::run_settings;
    s.max_access = int16_at(data);
    s.max_priv = int16_at(data + 2);
    s.pass_dirs = data[4] & 1;
    std::size_t groups = (data[4] >> 1) & 7;
    std::size_t pos = 5;
    if (groups > 0 && pos + 2 * groups <= size) {
        std::string word = "/group=";
        for (std::size_t i = 0; i < groups; ++i, pos += 2)
            word += (i ? "," : "") + std::to_string(int16_at(data + pos));
        try {
            lumbra::parse_option(word.data());
        } catch (const lumbra::run_exit&) {
            fuzz::broken("a group word of numbers is accepted");
        }
    }
    std::string_view line(reinterpret_cast<const char*>(data) + pos, size - pos);
    int result = judge(cap, line);
    const std::string status = cap.status;
    // The same text without its carriage returns and cut before a Ctrl-Z is
    // the same access file.
    fuzz::check(judge(cap, fuzz::dos_decoded(line)) == result && cap.status == status,
                "Ctrl-Z and CR do not change the verdict");
    return 0;
}

namespace {

int judge(lumbra::host::console_capture& cap, std::string_view line)
{
    lumbra::host::text_stream access = lumbra::host::open_text_bytes(line);
    cap.status.clear();
    cap.out.clear();
    int result = -1;
    try {
        result = lumbra::check_access(*access);
    } catch (const lumbra::run_exit&) {
        fuzz::broken("check_access never ends the run");
    }
    fuzz::check(result == 0 || result == 1, "result 0 or 1");
    if (result == 0)
        fuzz::check(cap.out == "\n", "a skip ends the console line");
    else
        fuzz::check(cap.out.empty(), "a listed directory leaves the console line open");
    fuzz::check(cap.err.empty(), "nothing on standard error");
    check_verdicts(cap.status, result == 1);
    return result;
}

}  // namespace
