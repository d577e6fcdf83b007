// The access line of a directory judged against the run's class of caller:
// the verdict texts on the console line, the line end of a refusal, and the
// result.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/host.h"
#include "listing/access.h"
#include "run/settings.h"

namespace lumbra {
namespace {

// The class of caller a run lists for; the defaults are those of a run
// given no option words.
struct caller {
    // Highest /access level still listed, compared as a signed number and with equality allowed: a
    // limit of 1 lists /access=1 and refuses /access=2.
    std::int16_t access = 1;
    std::int16_t priv = 0;
    // Group numbers in the form ", 5, 12,", each with a blank before it and a comma after it, the
    // outer commas included. The empty default belongs to no group, so a line with /group=5 is
    // refused.
    const char* groups = "";
    // With 0 a /pass= token refuses the directory; with 1 it adds "passworded, " and the scan goes
    // on.
    std::int16_t pass = 0;
    // Shows up in the "Bad '...' file" text. The bytes judged come from the row, so no file of
    // this name has to exist.
    const char* access_file = "@access";
};

struct verdict {
    // Neither 0 nor 1, the two results the rows expect, so a verdict that was never filled in
    // cannot pass for either.
    int result = -1;
    std::string status, out, err;
};

// Runs check_access once on bytes held in memory, with the global run settings set from who and
// the console captured, and hands back the result with copies of the three captured texts.
verdict judge(const std::string& file, const caller& who)
{
    // The settings are global and outlive each call. Resetting them first keeps one row's limits
    // from leaking into the next and gives the fields not set below their defaults.
    reset_run_settings();
    run_settings.max_access = who.access;
    run_settings.max_priv = who.priv;
    run_settings.group_list.assign(who.groups);
    run_settings.pass_dirs = who.pass;
    run_settings.access_file.assign(who.access_file);
    host::console_capture cap;
    // Must come before check_access, or its verdict text would miss cap and the comparisons would
    // see empty strings.
    host::capture_console(&cap);
    host::text_stream access = host::open_text_bytes(file);
    verdict v;
    v.result = check_access(*access);
    // The console holds a pointer to the local cap, so it has to be released before this function
    // returns.
    host::capture_console(nullptr);
    v.status = cap.status;
    v.out = cap.out;
    v.err = cap.err;
    return v;
}

struct row {
    const char* name;
    std::string file;
    // An empty {} in a row takes every default of caller; {.access = 4} changes that one limit and
    // leaves the others.
    caller who;
    // The whole verdict line in token order. Each accepted token leaves a text ending in ", ", and
    // a refusal comes last without one, as in "access=0, skipping [access denied]".
    std::string status;
    // 1 when the directory is to be listed, 0 when it is refused or its access file is bad.
    int result;
};

// Uses EXPECT rather than ASSERT, so a failing row is reported by its name and the rows after it
// still run.
void check_rows(const row* rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const row& r = rows[i];
        verdict v = judge(r.file, r.who);
        EXPECT_EQ(v.result, r.result) << r.name;
        EXPECT_EQ(v.status, r.status) << r.name;
        // A refusal ends the directory's console line; a listed directory
        // leaves it open for the walker.
        EXPECT_EQ(v.out, r.result ? "" : "\n") << r.name;
        // Holds for refusals and bad files too: their messages belong in status, not in the error
        // text.
        EXPECT_EQ(v.err, "") << r.name;
    }
}

// The groups 5 and 12 as the option word "/group=5,12" leaves them.
constexpr const char* groups_5_12 = ", 5, 12,";

// A line without tokens lists the directory, but a file that yields no line at all refuses it. The
// mark \x1a counts as the end of the file: at the start it leaves nothing to read, while after
// /access=1 it hides just the /deny behind it. The row with a zero byte passes its length, 9 + 1 +
// 5 + 2 = 17, because a plain literal would stop at the zero.
TEST(CheckAccess, LinesWithoutTokensAndEmptyFiles)
{
    const row rows[] = {
        {"empty first line", "\r\n/deny\r\n", {}, "", 1},
        {"no slash at all", "Files for everybody\r\n", {}, "", 1},
        {"slash that begins no keyword", "up/down and/or\r\n", {}, "", 1},
        {"keyword without its =", "/pass /access /priv /group\r\n", {}, "", 1},
        {"keyword cut off by the line end", "/acc", {}, "", 1},
        {"longer word is not a keyword", "/accessory=5\r\n", {}, "", 1},
        {"file of no bytes", "", {}, "Bad '@access' file", 0},
        {"only an end-of-file mark", "\x1a", {}, "Bad '@access' file", 0},
        {"end-of-file mark before the line", "\x1a/access=1\r\n", {}, "Bad '@access' file", 0},
        {"message names the configured file", "", {.access_file = "ACC.CTL"}, "Bad 'ACC.CTL' file", 0},
        {"line without a line end", "/access=1", {}, "access=1, ", 1},
        {"end-of-file mark inside the line", "/access=1\x1a/deny\r\n", {}, "access=1, ", 1},
        {"zero byte ends the line's text", std::string("/access=1\0/deny\r\n", 17), {}, "access=1, ", 1},
    };
    check_rows(rows, std::size(rows));
}

// Numbers saturate at 16 bits. Wrapped, 65537 would become 1 and pass the default limit; saturated
// it is 32767 and is refused. A value of nothing but blanks drops the token, whereas text that is
// no number refuses the directory even at the limit 32767, so an unreadable level never lets a
// caller in.
TEST(CheckAccess, LevelsAgainstTheRunsLimits)
{
    const row rows[] = {
        {"default access allowed", "/access=1\r\n", {}, "access=1, ", 1},
        {"default access refused", "/access=2\r\n", {}, "skipping [access too high]", 0},
        {"default privilege allowed", "/priv=0\r\n", {}, "priv=0, ", 1},
        {"default privilege refused", "/priv=1\r\n", {}, "skipping [privilege too high]", 0},
        {"negative level allowed", "/access=-1\r\n", {.access = -1}, "access=-1, ", 1},
        {"negative level refused", "/access=-1\r\n", {.access = -2}, "skipping [access too high]", 0},
        {"signed comparison", "/access=0\r\n", {.access = -1}, "skipping [access too high]", 0},
        {"white space before the number", "/access=\t \v\f1 /priv= \t0\r\n", {}, "access=1, priv=0, ", 1},
        {"plus sign", "/access=+1\r\n", {}, "access=1, ", 1},
        {"digits followed by letters", "/access=1abc/priv=0xyz\r\n", {}, "access=1, priv=0, ", 1},
        {"leading zeros", "/access=0001\r\n", {}, "access=1, ", 1},
        {"too big for 16 bits saturates, no wrap", "/access=65537\r\n", {}, "skipping [access too high]", 0},
        {"saturated at the top", "/access=40000\r\n", {.access = 32767}, "access=32767, ", 1},
        {"saturated at the bottom", "/priv=-40000\r\n", {.priv = -32768}, "priv=-32768, ", 1},
        {"nothing but blanks after =", "/access=   \r\n", {}, "", 1},
        {"nothing at all after =", "/priv=", {}, "", 1},
        {"tokens without blanks between them", "/access=1/priv=0\r\n", {}, "access=1, priv=0, ", 1},
        {"every access token is compared", "/access=1 /access=5 /access=0\r\n", {.access = 4},
         "access=1, skipping [access too high]", 0},
        {"letters after =", "/access=abc\r\n", {.access = 32767}, "skipping [access too high]", 0},
        {"slash right after =", "/priv=/access=1\r\n", {.priv = 32767}, "skipping [privilege too high]", 0},
        {"a sign alone", "/access=- 1\r\n", {.access = 32767}, "skipping [access too high]", 0},
        {"blanks then letters", "/priv=  x\r\n", {}, "skipping [privilege too high]", 0},
    };
    check_rows(rows, std::size(rows));
}

// Capitals are accepted for access, priv, deny and pass, but group must be in lower case: /GROUP=3
// is passed over and restricts nothing. The text after /pass= is not skipped, so a slash within
// the password can begin a token, and /pass=se/access=1cret/deny ends in a refusal by deny.
TEST(CheckAccess, KeywordsAndTheirLetterCase)
{
    const row rows[] = {
        {"capitals and mixed case", "/ACCESS=1 /Priv=0\r\n", {}, "access=1, priv=0, ", 1},
        {"DENY", "/DENY\r\n", {}, "skipping [access denied]", 0},
        {"PASS=", "/PASS=secret\r\n", {}, "skipping [password protected]", 0},
        {"GROUP= begins no token", "/GROUP=3\r\n", {}, "", 1},
        {"Group= begins no token", "/access=1 /Group=3 /grOup=4\r\n", {}, "access=1, ", 1},
        {"deny needs nothing after it", "/deny", {}, "skipping [access denied]", 0},
        {"denyall is a deny token", "/denyall\r\n", {}, "skipping [access denied]", 0},
        {"denied is no token", "/denied\r\n", {}, "", 1},
        {"deny after allowed tokens", "/access=0 /deny\r\n", {}, "access=0, skipping [access denied]", 0},
        {"pass without = is ignored", "/pass secret\r\n", {}, "", 1},
        {"pass= with nothing after it", "/pass=", {}, "skipping [password protected]", 0},
        {"passworded with pass on", "/pass=secret\r\n", {.pass = 1}, "passworded, ", 1},
        {"slash inside the password begins a token", "/pass=se/access=1cret/deny\r\n", {.pass = 1},
         "passworded, access=1, skipping [access denied]", 0},
        {"password text scanned from just after =", "/pass=/deny\r\n", {.pass = 1},
         "passworded, skipping [access denied]", 0},
        {"scan goes on after a slash that begins nothing", "//access=1\r\n", {}, "access=1, ", 1},
        {"rest of the line not looked at after a refusal", "/access=3 /deny\r\n", {},
         "skipping [access too high]", 0},
    };
    check_rows(rows, std::size(rows));
}

// One matching item satisfies a /group= token, yet each such token needs a match of its own. Items
// are compared as numbers, so 007 matches 7, and an unreadable item matches nothing, not even
// group 0. A slash does not end an item: /group=12/deny never reaches deny, while a blank, a tab
// or a byte of 128 or above ends the list and lets the scan find it.
TEST(CheckAccess, GroupLists)
{
    const row rows[] = {
        {"run without groups", "/group=5\r\n", {}, "skipping [not in group]", 0},
        {"nothing after group=", "/group=\r\n", {.groups = groups_5_12}, "skipping [not in group]", 0},
        {"blank right after group=", "/group= 5\r\n", {.groups = groups_5_12}, "skipping [not in group]", 0},
        {"one match is enough", "/group=3,12,4\r\n", {.groups = groups_5_12}, "group 12, ", 1},
        {"every matching item is shown", "/group=5,12\r\n", {.groups = ", 12, 5,"}, "group 5, group 12, ", 1},
        {"no item matches", "/group=1,2\r\n", {.groups = groups_5_12}, "skipping [not in group]", 0},
        {"not a part of a number", "/group=1,2\r\n", {.groups = ", 12, 21,"}, "skipping [not in group]", 0},
        {"blank after the comma ends the list", "/group=1, 12\r\n", {.groups = ", 12,"},
         "skipping [not in group]", 0},
        {"compared by value", "/group=007,+5\r\n", {.groups = ", 7, 5,"}, "group 7, group 5, ", 1},
        {"negative group", "/group=-3\r\n", {.groups = ", -3,"}, "group -3, ", 1},
        {"item that cannot be read matches nothing", "/group=x\r\n", {.groups = ", 0,"},
         "skipping [not in group]", 0},
        {"unreadable item passed over", "/group=x,12\r\n", {.groups = groups_5_12}, "group 12, ", 1},
        {"digits followed by letters", "/group=12abc\r\n", {.groups = groups_5_12}, "group 12, ", 1},
        {"group number beyond 16 bits saturates", "/group=99999\r\n", {.groups = ", 32767,"}, "group 32767, ", 1},
        {"each group token needs its own match", "/group=5 /group=4\r\n", {.groups = groups_5_12},
         "group 5, skipping [not in group]", 0},
        {"both group tokens matched", "/group=5 /group=12\r\n", {.groups = groups_5_12}, "group 5, group 12, ", 1},
        // Where the scan resumes: at the character that ended the list.
        {"slash inside an item belongs to it", "/group=12/deny\r\n", {.groups = groups_5_12}, "group 12, ", 1},
        {"item after a comma may begin with a slash", "/group=12,/deny\r\n", {.groups = groups_5_12},
         "group 12, ", 1},
        {"blank ends the list", "/group=12 /deny\r\n", {.groups = groups_5_12}, "group 12, skipping [access denied]",
         0},
        {"tab after a comma ends the list", "/group=12,\t/deny\r\n", {.groups = groups_5_12},
         "group 12, skipping [access denied]", 0},
        {"byte of 128 or above ends the list", "/group=12\x80/deny\r\n", {.groups = groups_5_12},
         "group 12, skipping [access denied]", 0},
        {"group list at the end of the line", "/access=1 /group=5", {.groups = groups_5_12}, "access=1, group 5, ",
         1},
    };
    check_rows(rows, std::size(rows));
}

TEST(CheckAccess, WorkedExamples)
{
    // Shared by the three rows: access=2 just meets the limit, group 12 matches the second item of
    // 10,12, and access=3 is refused before /deny is looked at.
    const caller who{.access = 2, .priv = 0, .groups = ", 12,", .pass = 0};
    const row rows[] = {
        {"games area", "Games area /access=2 /priv=0 /group=10,12\r\n", who, "access=2, priv=0, group 12, ", 1},
        {"password protected", "/access=1 /pass=swordfish\r\n", who, "access=1, skipping [password protected]", 0},
        {"deny never reached", "/access=3 /deny\r\n", who, "skipping [access too high]", 0},
    };
    check_rows(rows, std::size(rows));
}

TEST(CheckAccess, OnlyTheFirstLineOfAtMost254Characters)
{
    // Puts /deny on either side of the limit: 249 + 5 = 254 keeps the whole word, while 250 + 5 =
    // 255 loses the y and leaves /den, which is no token.
    const std::string x249(249, 'x'), x250(250, 'x');
    const row rows[] = {
        {"tokens of the second line have no effect", "/access=1\r\n/deny\r\n", {}, "access=1, ", 1},
        {"token ending at character 254", x249 + "/deny\r\n", {}, "skipping [access denied]", 0},
        {"token cut at character 254", x250 + "/deny\r\n", {}, "", 1},
        {"line of thousands of characters", std::string(5000, 'x') + "/deny\r\n", {}, "", 1},
        {"binary bytes", "\x01\xff\x80\x7f/access=1 \xfe/priv=0\x02", {}, "access=1, priv=0, ", 1},
    };
    check_rows(rows, std::size(rows));

    // One read of at most 254 characters: the stream is left just after them.
    reset_run_settings();
    // The captured text is not compared below; the checks are on the result and on what is left in
    // the stream.
    host::console_capture cap;
    host::capture_console(&cap);
    host::text_stream access = host::open_text_bytes(std::string(300, 'y') + "\r\nnext\r\n");
    EXPECT_EQ(check_access(*access), 1);
    host::capture_console(nullptr);
    // Room for 254 characters and the closing zero.
    char rest[255];
    access->read_line(rest, sizeof rest);
    // 300 - 254 = 46 characters are left. Had check_access thrown away the rest of the long line,
    // "next" would be read here instead. The \r\n of the input arrives as a single \n.
    EXPECT_EQ(std::string(rest), std::string(46, 'y') + "\n");

    // The first line only, even when it is short.
    host::capture_console(&cap);
    // The settings are still the defaults from the reset above, so /access=1 meets the limit of 1.
    access = host::open_text_bytes("/access=1\r\nsecond\r\n");
    EXPECT_EQ(check_access(*access), 1);
    host::capture_console(nullptr);
    access->read_line(rest, sizeof rest);
    // The second line is still unread, so callers may go on reading the stream from there.
    EXPECT_EQ(std::string(rest), "second\n");
}

}  // namespace
}  // namespace lumbra
