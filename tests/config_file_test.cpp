// Configuration files: separators, comments, option words, the heading
// tokens, the status line, nesting and the failures that end the run.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "console/host.h"
#include "run/settings.h"
#include "support/expected.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using namespace std::string_literals;
using test::captured;
using test::changed_fields;
using test::outcome;

// Tests the reading of configuration input at two levels: bytes handed to read_config_stream, and
// paths handed to read_config_file, which adds the opening and the status line. Both go through
// captured, which gives back the exit status, the status text and the two output streams, with a
// status of -1 when the reading returned and did not end the run. changed_fields then lists the
// run settings that differ from their defaults, so a row also shows what was left alone. It has to
// be called before the next captured run, which starts from the defaults again.
outcome read_bytes(const std::string& bytes)
{
    return captured([&] {
        host::text_stream stream = host::open_text_bytes(bytes);
        read_config_stream(*stream);
    });
}

// Takes the way through a path, so the opening and the status line come into play, which
// read_bytes passes by.
outcome read_file(const std::string& path)
{
    return captured([&] { read_config_file(path.c_str()); });
}

// n bytes of codes 128 to 255, from 128 again after 255.
std::string high_bytes(std::size_t n)
{
    std::string s;
    // For n = 248 the codes run from 128 to 255 and then from 128 to 247, so one word holds each
    // high byte at least once. A reader that took such a byte as a negative number, and so as a
    // control code, would cut the word there.
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>(128 + i % 128);
    return s;
}

// Overlapping finds would count too, as the search goes on one character after the last one. The
// pieces looked for in these tests cannot overlap themselves, so okayokay counts as 2.
std::size_t count_of(const std::string& text, const std::string& piece)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// Control codes and the blank separate words, with two exceptions: a carriage return is dropped,
// so that a, carriage return, b reads as ab, and code 26 ends the input. A # opens a comment only
// where a word could start. In /group=2,4#x it belongs to the word, and the list of numbers simply
// stops before it.
TEST(ConfigStream, TokensAndWhatTheySet)
{
    struct row {
        const char* name;
        // The bytes are held as a std::string because one row has a null byte in its middle; the s
        // suffix on that literal keeps what follows the null. The changes are name=value lines in
        // alphabetical order of the names.
        std::string bytes, changes;
    };
    // The words at the limit are built on /priv=5, which takes the number and ignores what follows
    // it, so a word can grow without overrunning a field: 7 characters and 248 more make the 255
    // still accepted.
    const row rows[] = {
        {"empty file", "", ""},
        {"only comments and separators", "# a note\r\n \t\n#another\x01\x1f\n\n# last", ""},
        {"words on a line", "/access=5 /time\r\n", "file_times=1\nmax_access=5\n"},
        {"last word without line end", "/time", "file_times=1\n"},
        {"comment on the last line without line end", "/time\n# the end", "file_times=1\n"},
        {"comment ends at its line end", "# /pass\n/time # /hdirs\n", "file_times=1\n"},
        {"comment after a blank", "/group=2,4   # the callers' groups\n", "group_list=, 2, 4,\n"},
        {"hash inside a word", "/group=2,4#x\n", "group_list=, 2, 4,\n"},
        {"hash and angle inside a word", "/advert=a#b<c>\n", "advert_file=a#b<c>\n"},
        {"every control code separates", "\x01/time\x1f/pass\x00/hdirs\x20"s,
         "file_times=1\nhidden_dirs=1\npass_dirs=1\n"},
        {"bytes 128-255 belong to the word", "/dir=\xE9t\xE9\xFF\n", "start_dir=\xE9t\xE9\xFF\n"},
        {"word of 255 characters", "/priv=5" + high_bytes(248) + "\n", "max_priv=5\n"},
        {"word of 255 characters at the end", "/priv=5" + std::string(248, 'X'), "max_priv=5\n"},
        {"carriage returns dropped", "/dir=a\rb\r\n", "start_dir=ab\n"},
        {"nothing after ctrl-z", "/time\x1a/pass\n", "file_times=1\n"},
        {"word before ctrl-z", "/pass /time\x1a", "file_times=1\npass_dirs=1\n"},
        {"comment before ctrl-z", "# note\n/time\x1a", "file_times=1\n"},
        {"heading before ctrl-z", "<d:A>/time\x1a", "directory_of_text=A\nfile_times=1\n"},
        {"example file",
         "# settings for the callers' list\r\n/access=5 /time\r\n<d Area >\r\n<N (no description)>\r\n"
         "/group=2,4   # the callers' groups\r\n",
         "directory_of_text=Area \nfile_times=1\ngroup_list=, 2, 4,\nmax_access=5\nno_desc_text=(no description)\n"},
    };
    for (const row& r : rows) {
        outcome o = read_bytes(r.bytes);
        EXPECT_EQ(o.status, -1) << r.name;
        EXPECT_EQ(changed_fields(), r.changes) << r.name;
        EXPECT_EQ(o.status_text, "") << r.name;
        EXPECT_EQ(o.out, "") << r.name;
        EXPECT_EQ(o.err, "") << r.name;
    }
}

// A token is an angle, a letter in either case, one character skipped whatever it is, and the text
// up to the next closing angle. So <n(none)> loses its opening bracket and gives none), and in
// <d>x y the first closing angle is the skipped character, with the text running on over the line
// end to the second one.
TEST(ConfigStream, HeadingTokens)
{
    struct row {
        const char* name;
        std::string bytes, changes;
    };
    // The end of the input closes a text just as the angle does, even right after the letter, and
    // the result is then an empty text and no failure. Empty texts show up as changes, so the
    // defaults are not empty. Line ends inside a text are kept, but carriage returns are dropped
    // as they are between words.
    const row rows[] = {
        {"d", "<d Area >", "directory_of_text=Area \n"},
        {"capital D", "<D:Area:>", "directory_of_text=Area:\n"},
        {"f", "<f Listed on >", "files_as_at_text=Listed on \n"},
        {"capital F", "<F Listed on >", "files_as_at_text=Listed on \n"},
        {"n", "<n(none)>", "no_desc_text=none)\n"},
        {"capital N", "<N (none)>", "no_desc_text=(none)\n"},
        {"character after the letter always skipped", "<dDirectory>", "directory_of_text=irectory\n"},
        {"skipped greater-than", "<d>x y\nz> /time", "directory_of_text=x y\nz\nfile_times=1\n"},
        {"empty text", "<f>>", "files_as_at_text=\n"},
        {"empty text with blank", "<f >", "files_as_at_text=\n"},
        {"spans lines, keeps blanks", "<d\n  two\r\n lines \n>", "directory_of_text=  two\n lines \n\n"},
        {"case kept", "<n No Description>", "no_desc_text=No Description\n"},
        {"hash inside a text", "<n #1>", "no_desc_text=#1\n"},
        {"word right after the token", "<d:A>/time", "directory_of_text=A\nfile_times=1\n"},
        {"later token wins", "<d A><d B>", "directory_of_text=B\n"},
        {"cut short by the end", "<d:abc\ndef", "directory_of_text=abc\ndef\n"},
        {"cut short by ctrl-z", "<d:abc\x1a>def>", "directory_of_text=abc\n"},
        {"ends after the skipped character", "<d:", "directory_of_text=\n"},
        {"ends after the letter", "<d", "directory_of_text=\n"},
        {"ends after the capital letter", "/time <F", "file_times=1\nfiles_as_at_text=\n"},
        {"text of 254 characters", "<n " + std::string(254, 'x') + ">",
         "no_desc_text=" + std::string(254, 'x') + "\n"},
        {"cut-short text of 254 characters", "<n " + std::string(254, 'x'),
         "no_desc_text=" + std::string(254, 'x') + "\n"},
    };
    for (const row& r : rows) {
        outcome o = read_bytes(r.bytes);
        EXPECT_EQ(o.status, -1) << r.name;
        EXPECT_EQ(changed_fields(), r.changes) << r.name;
        EXPECT_EQ(o.out, "") << r.name;
        EXPECT_EQ(o.err, "") << r.name;
    }
}

// Settings made before the failing word stay and words after it are not reached: /time /bogus
// /pass leaves file_times=1 and no pass_dirs. The help word ends the reading in the same way, but
// with status 0.
TEST(ConfigStream, FailuresEndTheRun)
{
    // The first line is enough to tell the help text from other output; the rest is not compared
    // here.
    const std::string help_start = "/advert=<advert file>       Insert an advertisment in listing\n";
    struct row {
        const char* name;
        std::string bytes;
        int status;
        std::string out, err, changes;
    };
    // The long inputs are one above their limits, 7 + 249 = 256 characters for a word and 255 for
    // a heading text. A word that is too long is quoted by its first 20 characters, here /priv=5
    // and 13 more. The literal with code 26 is written in two pieces because the d after it would
    // otherwise be read as a further hex digit.
    const row rows[] = {
        {"bad letter", "/time <x>", 1, "Bad token: <x ...>\n", "", "file_times=1\n"},
        {"bad capital letter", "<X>", 1, "Bad token: <x ...>\n", "", ""},
        {"letter e", "<e>", 1, "Bad token: <e ...>\n", "", ""},
        {"slash as letter", "</time>", 1, "Bad token: </ ...>\n", "", ""},
        {"ends after the angle", "/time <", 1, "Bad token: <? ...>\n", "", "file_times=1\n"},
        {"ends after the angle at ctrl-z", "<\x1a" "d>", 1, "Bad token: <? ...>\n", "", ""},
        {"bad word", "/time /bogus /pass", 1, "", "Bad argument: /bogus\n", "file_times=1\n"},
        {"word without lead", "/time\naccess=3\n", 1, "",
         "invalid parameter - access=3\n  (all parameters begin with either '/' or '-')\n", "file_times=1\n"},
        {"word of 256 characters", "/priv=5" + std::string(249, 'x'), 1, "",
         "Configuration word '/priv=5" + std::string(13, 'x') + "...' is too long (at most 255 characters)\n", ""},
        {"word of 256 high bytes", "/priv=5" + high_bytes(249) + " /time", 1, "",
         "Configuration word '/priv=5" + high_bytes(13) + "...' is too long (at most 255 characters)\n", ""},
        {"heading text of 255 characters", "<d " + std::string(255, 'x') + ">", 1, "",
         "Heading text of token '<d' is too long (at most 254 characters)\n", ""},
        {"capital letter named lower-cased", "<N " + std::string(300, 'x'), 1, "",
         "Heading text of token '<n' is too long (at most 254 characters)\n", ""},
        {"value longer than its field", "/dir=" + std::string(80, 'q'), 1, "",
         "Value of option word '/dir=' is too long (at most 79 characters)\n", ""},
        {"help word", "/time\n/help\n/pass", 0, "", "", "file_times=1\n"},
    };
    for (const row& r : rows) {
        outcome o = read_bytes(r.bytes);
        EXPECT_EQ(o.status, r.status) << r.name;
        // Only the help row has status 0. Its out field is left empty and not used, since the
        // output is compared by its first line.
        if (r.status == 0)
            EXPECT_EQ(o.out.substr(0, help_start.size()), help_start) << r.name;
        else
            EXPECT_EQ(o.out, r.out) << r.name;
        EXPECT_EQ(o.err, r.err) << r.name;
        EXPECT_EQ(o.status_text, "") << r.name;
        EXPECT_EQ(changed_fields(), r.changes) << r.name;
    }
}

// A failed read must not pass for the end of the input, which would close a heading text and store
// it. The setting therefore has to keep its default.
TEST(ConfigStream, ReadErrorEndsTheRun)
{
    // A stream opened for writing fails every read.
    struct row {
        const char* name;
        // The heading case calls read_heading_text itself: through read_config_stream the first
        // read would already fail, and no token would be reached.
        bool heading;
    };
    const row rows[] = {{"reading tokens", false}, {"reading a heading text", true}};
    for (const row& r : rows) {
        // Declared ahead of the captured call so that it outlives the stream that writes into it.
        std::string sink;
        outcome o = captured([&] {
            host::text_stream stream = host::open_text_sink(&sink);
            if (r.heading)
                read_heading_text(*stream, run_settings.directory_of_text, 'd');
            else
                read_config_stream(*stream);
        });
        EXPECT_EQ(o.status, 1) << r.name;
        EXPECT_EQ(o.err, "error reading file\n") << r.name;
        EXPECT_EQ(o.out, "") << r.name;
        EXPECT_EQ(changed_fields(), "") << r.name;
    }
}

// The status text is written before the file is opened, so a failure leaves it ending after the
// colon. Success adds the okay to it and a line end to the output.
TEST(ConfigFile, StatusLineAndOpenFailures)
{
    test::temp_tree tree;
    tree.write("plain.cfg", "/time\r\n");
    tree.write("empty.cfg", "");
    // On Linux a plain fopen for reading accepts a folder and only the read fails. The row asks
    // for the message about opening, so a folder has to be told apart before the reading starts.
    tree.make_dir("folder.cfg");
    struct row {
        const char* name;
        std::string path;
        int status;
        std::string status_text, out, err;
    };
    const std::string plain = tree.path("plain.cfg");
    const row rows[] = {
        {"read", plain, -1, "Configuration file '" + plain + "': okay", "\n", ""},
        {"empty file", tree.path("empty.cfg"), -1, "Configuration file '" + tree.path("empty.cfg") + "': okay",
         "\n", ""},
        {"missing", tree.path("none.cfg"), 1, "Configuration file '" + tree.path("none.cfg") + "': ", "",
         "error opening file\n"},
        {"a folder", tree.path("folder.cfg"), 1, "Configuration file '" + tree.path("folder.cfg") + "': ", "",
         "error opening file\n"},
        {"empty path", "", 1, "Configuration file '': ", "", "error opening file\n"},
    };
    for (const row& r : rows) {
        outcome o = read_file(r.path);
        EXPECT_EQ(o.status, r.status) << r.name;
        EXPECT_EQ(o.status_text, r.status_text) << r.name;
        EXPECT_EQ(o.out, r.out) << r.name;
        EXPECT_EQ(o.err, r.err) << r.name;
    }
}

// Neither an okay nor a line end comes before the message, so where both go to one output it
// follows the colon on the same line.
TEST(ConfigFile, BadTokenLeavesTheStatusLineOpen)
{
    test::temp_tree tree;
    tree.write("bad.cfg", "<q>");
    outcome o = read_file(tree.path("bad.cfg"));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.status_text, "Configuration file '" + tree.path("bad.cfg") + "': ");
    EXPECT_EQ(o.out, "Bad token: <q ...>\n");
    EXPECT_EQ(o.err, "");
}

// Words take effect in the order they are read, with the nested file's words standing in the place
// of /config. Access goes from 3 to the 4 of b.cfg; privilege gets 9 from b.cfg and then 2 from
// the rest of a.cfg.
TEST(ConfigFile, NestedFilesCountAtThePlaceOfTheWord)
{
    test::temp_tree tree;
    const std::string a = tree.path("a.cfg"), b = tree.path("b.cfg");
    tree.write("a.cfg", "/access=3 /config=" + b + " /priv=2\r\n");
    tree.write("b.cfg", "/access=4 /priv=9\r\n<d:Area >\r\n");
    outcome o = read_file(a);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(changed_fields(), "directory_of_text=Area \nmax_access=4\nmax_priv=2\n");
    // b.cfg gets its okay before a.cfg goes on to its own, so the two stand together at the end,
    // and each puts one line end on the output.
    EXPECT_EQ(o.status_text, "Configuration file '" + a + "': Configuration file '" + b + "': okayokay");
    EXPECT_EQ(o.out, "\n\n");
    EXPECT_EQ(o.err, "");

    // Named twice, read twice.
    tree.write("twice.cfg", "/config=" + tree.path("g.cfg") + "\n/config=" + tree.path("g.cfg") + "\n");
    tree.write("g.cfg", "/group=1");
    o = read_file(tree.path("twice.cfg"));
    EXPECT_EQ(o.status, -1);
    // /group adds to the list and does not replace it, which makes the second reading visible: one
    // reading would give a single 1.
    EXPECT_EQ(changed_fields(), "group_list=, 1,, 1,\n");
    EXPECT_EQ(count_of(o.status_text, "Configuration file '" + tree.path("g.cfg") + "': okay"), 2u);
}

// The last file of a chain holds /time, so file_times tells whether the chain was read to its end.
// In a chain that fails no file gets its okay, because the run ends while the outer ones are still
// being read.
TEST(ConfigFile, NestingDepth)
{
    test::temp_tree tree;
    // f1 names f2, and so on; the last file of each chain sets a switch.
    auto chain = [&](int files) {
        // The names carry the length of the chain, so a chain of 17 does not overwrite parts of a
        // chain of 16. For 16 files, c16-1 names c16-2 and so on, up to c16-16 with /time.
        for (int i = 1; i <= files; ++i) {
            std::string next =
                i < files ? "/config=" + tree.path("c" + std::to_string(files) + "-" + std::to_string(i + 1)) : "/time";
            tree.write("c" + std::to_string(files) + "-" + std::to_string(i), next + "\n");
        }
        return tree.path("c" + std::to_string(files) + "-1");
    };
    struct row {
        const char* name;
        int files;
        int status;
        std::size_t status_lines, okays;
        std::string err;
    };
    // The third row repeats the first because the failure leaves from inside sixteen open files.
    // If the depth were not counted from the start again, this chain would fail too.
    const row rows[] = {
        {"sixteen files", 16, -1, 16, 16, ""},
        {"seventeen files", 17, 1, 17, 0, "error opening file\n"},
        {"sixteen again after the failure", 16, -1, 16, 16, ""},
    };
    for (const row& r : rows) {
        outcome o = read_file(chain(r.files));
        EXPECT_EQ(o.status, r.status) << r.name;
        EXPECT_EQ(count_of(o.status_text, "Configuration file '"), r.status_lines) << r.name;
        EXPECT_EQ(count_of(o.status_text, "okay"), r.okays) << r.name;
        EXPECT_EQ(o.err, r.err) << r.name;
        // The 0 expected for the second row also needs the switch set by the first row to be gone,
        // so the settings must not carry over from one read_file to the next.
        EXPECT_EQ(run_settings.file_times, r.status == -1 ? 1 : 0) << r.name;
    }

    // A file that names itself is stopped by the same limit as the chain of seventeen, with the
    // same count of status lines and the same message.
    tree.write("self.cfg", "/time /config=" + tree.path("self.cfg") + "\n");
    std::string self_line = "Configuration file '" + tree.path("self.cfg") + "': ";
    outcome o = read_file(tree.path("self.cfg"));
    EXPECT_EQ(o.status, 1);
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += self_line;
    EXPECT_EQ(o.status_text, seventeen);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "error opening file\n");
}

}  // namespace
}  // namespace lumbra
