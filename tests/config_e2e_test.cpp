// Configuration input seen from outside: the program run as a process with
// option words, configuration files and a static file, its standard output,
// standard error and exit status compared whole.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/expected.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::run_lumbra2;
using test::run_result;
using test::banner;
using test::dos_path;
using test::fixed_timing;
using test::help_text;
using test::temp_tree;

// Runs the program as a process inside a temporary tree and compares its exit status, standard
// output and standard error whole. The fixture first writes a static file whose files: line names
// the tree's own area folder. A test then adds its configuration files and calls run, which builds
// the environment and starts the program in the tree's root, so the rows can name files without a
// path. The rows of one test share one tree, and their name field tells which of them failed.
class ConfigRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root is put together at run time because the tree's path is not known before; the
        // comment line shows that lines ahead of files: are passed over.
        tree.write("static", "# board settings\r\nfiles: " + tree.path("area") + "\r\n");
        // The entry is there but has no value, and its row expects the message for a setting that
        // could not be found.
        tree.write("no-root", "# no files line\r\nfiles:\r\n");
        // A slash and 80 letters make 81 characters, above the limit of 79 that the message names.
        tree.write("long-root", "files: /" + std::string(80, 'r') + "\r\n");
        tree.write("area/@access", "/access=1\r\n");
        tree.write("area/@files", "README.TXT  Read this first\r\n");
        tree.write("area/README.TXT", "hello\r\n");
        tree.write("area/NOTES.TXT", "x");
        // Has to follow the writes: a file written later would carry the time of its writing, and
        // the listing's 05-Jan-93 14:07 would not match.
        tree.set_all_mtimes(test::fixture_time);
    }

    // Runs in the tree's root; WAFFLE names the static file unless the row
    // gives its own value or none.
    run_result run(const std::vector<std::string>& words,
                   const std::optional<std::string>& waffle = std::string("static"), bool terminal = false)
    {
        std::vector<std::string> env;
        // An empty value, an absolute path and a path with a drive, such as c:/waffle/static, go
        // through as they stand; a name such as no-root becomes a path in the tree. The test for
        // empty comes first so that the first character exists when it is read. For a value of one
        // character, index 1 gives the closing null, which std::string allows.
        if (waffle)
            env.push_back("WAFFLE=" + (waffle->empty() || (*waffle)[0] == '/' || (*waffle)[1] == ':'
                                           ? *waffle
                                           : tree.path(*waffle)));
        return run_lumbra2(words, tree.root(), env, terminal);
    }

    // googletest builds a new fixture object for each test, so files written by one test are not
    // there in the next.
    temp_tree tree;
};

// WAFFLE is left undefined in these rows, which fails other runs with status 1, so status 0 shows
// that the help word ends the run before the static file is asked for.
TEST_F(ConfigRun, HelpText)
{
    // Reading on past /? would meet /bogus and end with an error, so the empty standard error
    // shows that the help word also stops the reading of a file.
    tree.write("help.cfg", "/time\r\n/?\r\n/bogus\r\n");
    struct row {
        const char* name;
        std::vector<std::string> words;
        // Stands between the banner and the help text. A file's status line is still open at that
        // point, since the help word is met before the okay.
        std::string before_help;
    };
    const row rows[] = {
        {"/h", {"/h"}, ""},
        {"words after the help word never looked at", {"/h", "/bogus"}, ""},
        {"words before applied", {"/time", "-HELP"}, ""},
        {"help word in a configuration file", {"/config=help.cfg", "/bogus"}, "Configuration file 'help.cfg': "},
    };
    for (const row& r : rows) {
        run_result res = run(r.words, std::nullopt);
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.out, banner + r.before_help + help_text) << r.name;
        EXPECT_EQ(res.err, "") << r.name;
    }
}

// The nested file ends first, so the first okay belongs to b.cfg and the second to a.cfg.
TEST_F(ConfigRun, NestedFileSetsTheHeadingTexts)
{
    // Both files give /time, and the run still reports file times as Yes: the word sets the switch
    // and does not toggle it.
    tree.write("a.cfg", "# outer file\r\n/dest=" + tree.path("list.txt") + " /config=b.cfg\r\n/time\r\n");
    // Written by a DOS editor: a Ctrl-Z ends the file.
    tree.write("b.cfg", "<D Area >\r\n<f>>\r\n<n (none)>\r\n/time /nodirs\r\n\x1a# not read\r\n/bogus\r\n");
    run_result r = run({"/config=a.cfg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string area = tree.path("area");
    // The seconds differ from run to run; with a T in their place the rest can be compared whole.
    EXPECT_EQ(fixed_timing(r.out),
              banner +
                  "Configuration file 'a.cfg': Configuration file 'b.cfg': okay\n"
                  "okay\n"
                  "Screen output Direct  Bold text Yes  File times Yes  List dirs No\n"
                  "Hidden files No  Hidden dirs No  Passworded dirs No  Banner files No\n"
                  "Access<=1  Privilege<=0\n"
                  "Access file @access  Descriptions file @files\n"
                  "Scanning from " +
                  area + "   Destination file " + tree.path("list.txt") + "\n\n" + area +
                  "  access=1, done\n"
                  "\nLumbra done, took T seconds.\n");
    // No date line: the listing begins with the section's two line ends.
    EXPECT_EQ(tree.read("list.txt"), "\r\n\r\nArea " + area +
                                         ":\r\n\r\n"
                                         "notes.txt          1   05-Jan-93 14:07   (none)\r\n"
                                         "readme.txt         7   05-Jan-93 14:07   Read this first\r\n");
}

// A bad token is reported on standard output and the other failures on standard error. In both
// cases the status line of the file being read stays on standard output without its okay.
TEST_F(ConfigRun, FatalMessagesTheirStreamsAndStatus)
{
    tree.write("bad-token.cfg", "/time\r\n<x>\r\n");
    // The input ends where the token's letter should be, and the message shows a ? in its place.
    tree.write("cut.cfg", "/time <");
    tree.write("self.cfg", "/config=self.cfg\r\n");
    // /pass is not reached, because /nope in inner.cfg ends the whole run and not just the inner
    // file.
    tree.write("outer.cfg", "/time /config=inner.cfg /pass\r\n");
    tree.write("inner.cfg", "/nope\r\n");
    // The 8 characters of /advert= and 248 letters make 256, one above the limit for a word.
    tree.write("long-word.cfg", "/advert=" + std::string(248, 'a') + "\r\n");
    tree.write("long-text.cfg", "<n " + std::string(255, 't') + ">\r\n");
    // The word has 5 + 80 = 85 characters, well within the limit for words, so what fails is the
    // field for the value, which takes 79.
    tree.write("long-value.cfg", "/dir=" + std::string(80, 'd') + "\r\n");
    // Sixteen files are read within each other. The seventeenth still prints its status line
    // before it is refused, hence 17 copies.
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += "Configuration file 'self.cfg': ";
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::optional<std::string> waffle;
        std::string out, err;  // out after the banner
    };
    // Words are quoted back in lower case, DIR=X as dir=x and /Bogus as /bogus. Giving the root
    // with /dir does not do away with the static file: the rows with /dir=area still fail when
    // WAFFLE is undefined or names a missing file. The message for a static file that cannot be
    // opened shows its path in DOS form, while the one for a missing files: setting shows it as
    // given.
    const row rows[] = {
        {"no lead character", {"/time", "DIR=X"}, "static", "",
         "invalid parameter - dir=x\n  (all parameters begin with either '/' or '-')\n"},
        {"bad argument before help", {"/Bogus", "/h"}, "static", "", "Bad argument: /bogus\n"},
        {"configuration file missing", {"/config=missing.cfg"}, "static", "Configuration file 'missing.cfg': ",
         "error opening file\n"},
        {"configuration file empty name", {"/config="}, "static", "Configuration file '': ", "error opening file\n"},
        {"bad token on standard output", {"/config=bad-token.cfg"}, "static",
         "Configuration file 'bad-token.cfg': Bad token: <x ...>\n", ""},
        {"file ends after the angle", {"/config=cut.cfg"}, "static", "Configuration file 'cut.cfg': Bad token: <? ...>\n",
         ""},
        {"file naming itself", {"/config=self.cfg"}, "static", seventeen, "error opening file\n"},
        {"bad word in a nested file", {"/config=outer.cfg"}, "static",
         "Configuration file 'outer.cfg': Configuration file 'inner.cfg': ", "Bad argument: /nope\n"},
        {"word of 256 characters", {"/config=long-word.cfg"}, "static", "Configuration file 'long-word.cfg': ",
         "Configuration word '/advert=aaaaaaaaaaaa...' is too long (at most 255 characters)\n"},
        {"heading text of 255 characters", {"/config=long-text.cfg"}, "static",
         "Configuration file 'long-text.cfg': ",
         "Heading text of token '<n' is too long (at most 254 characters)\n"},
        {"value longer than its field", {"/config=long-value.cfg"}, "static",
         "Configuration file 'long-value.cfg': ",
         "Value of option word '/dir=' is too long (at most 79 characters)\n"},
        {"WAFFLE undefined", {"/time"}, std::nullopt, "", "WAFFLE enviroment variable undefined.\n"},
        {"WAFFLE undefined with a root given", {"/dir=area"}, std::nullopt, "",
         "WAFFLE enviroment variable undefined.\n"},
        {"WAFFLE empty", {}, "", "", "Could not open static file ''.\n"},
        {"static file on a drive without a folder", {}, "c:/waffle/static", "",
         "Could not open static file 'c:\\waffle\\static'.\n"},
        {"static file missing with a root given", {"/dir=area"}, "missing", "",
         "Could not open static file '" + dos_path(tree.path("missing")) + "'.\n"},
        {"no root", {}, "no-root", "",
         "Could not find 'files:' setting in static file '" + tree.path("no-root") +
             "'.\n (try using /dir=<files directory> to specify directory,\n or put the files: entry in your static "
             "file)\n"},
        {"root longer than its field", {}, "long-root", "",
         "Value of 'files' in the static file is too long (at most 79 characters)\n"},
    };
    for (const row& r : rows) {
        run_result res = run(r.words, r.waffle);
        EXPECT_EQ(res.status, 1) << r.name;
        EXPECT_EQ(res.out, banner + r.out) << r.name;
        EXPECT_EQ(res.err, r.err) << r.name;
    }
    // Looked at once after all the rows, as none of these failures may leave a listing behind in
    // the root.
    EXPECT_FALSE(tree.exists("area/allfiles.txt"));
}

// The okay is written between the codes for bold on and bold off unless /plain was met before it.
// In plain.cfg the word comes before that file's own okay; after /config=time.cfg it comes too
// late for it. With WAFFLE undefined the run ends right after the words, so the terminal holds
// nothing but the status line.
TEST_F(ConfigRun, PlainInAFileTakesEffectAtOnce)
{
    tree.write("plain.cfg", "/plain\r\n");
    tree.write("time.cfg", "/time\r\n");
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string terminal;
    };
    const row rows[] = {
        {"plain inside the file", {"/config=plain.cfg"}, "Configuration file 'plain.cfg': okay"},
        {"plain after the file", {"/config=time.cfg", "/plain"}, "Configuration file 'time.cfg': \x1b[1mokay\x1b[22m"},
    };
    for (const row& r : rows) {
        run_result res = run(r.words, std::nullopt, true);
        EXPECT_EQ(res.status, 1) << r.name;
        EXPECT_EQ(res.terminal, r.terminal) << r.name;
        // With a terminal the status line goes there, and standard output keeps only the banner
        // and the line end that closes the status line.
        EXPECT_EQ(res.out, banner + "\n") << r.name;
        EXPECT_EQ(res.err, "WAFFLE enviroment variable undefined.\n") << r.name;
    }
}

}  // namespace
}  // namespace lumbra
