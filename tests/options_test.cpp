// Option words, applied one at a time: what each keyword sets, the numbers,
// the group list, the mail-server files, the help text and the messages of
// bad words.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "config/options.h"
#include "console/host.h"
#include "run/end_run.h"
#include "run/settings.h"
#include "support/expected.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::captured;
using test::changed_fields;
using test::help_text;
using test::long_help_text;
using test::outcome;

// Applies the words in order on fresh settings, as the driver does, until
// one ends the run.
outcome apply(const std::vector<std::string>& words)
{
    // parse_option takes a writable, NUL-ended buffer and lower-cases it in place, so each word
    // gets a copy of its own and the table rows stay as written. In the outcome, a status of -1
    // means that no word ended the run. 0 comes from the help words and 1 from a refused word.
    return captured([&] {
        for (const std::string& word : words) {
            std::vector<char> buffer(word.begin(), word.end());
            buffer.push_back('\0');
            parse_option(buffer.data());
        }
    });
}

// Ending of the message for a word whose first character is neither '/' nor '-'. A word with a
// proper lead but no matching keyword gets the one-line "Bad argument: " message instead, without
// this tail.
const std::string invalid_tail = "\n  (all parameters begin with either '/' or '-')\n";

// The buffer itself must be inspected after the call, which apply() hides, so this test sets up
// the reset and the console capture by hand.
TEST(ParseOption, LowerCasesTheWordInPlace)
{
    struct row {
        const char* name;
        std::string word, lowered;
    };
    // Only the 26 ASCII capitals may change. '@' and '[' are the neighbours of 'A' and 'Z' in the
    // code table, and '`' and '{' those of 'a' and 'z', so a range check that is off by one fails
    // here. The bytes from 0xC0 up are letters in some character sets and must stay too. The
    // closing Z becoming z shows that lowering goes on after them.
    const row rows[] = {
        {"capitals", "/DEST=D:\\LISTS\\ALL.TXT", "/dest=d:\\lists\\all.txt"},
        {"mixed case", "-Dir=D:\\BBS\\Files", "-dir=d:\\bbs\\files"},
        {"only A to Z change", "/ADVERT=\xC0\xC9\xDA[@]^_`{~}.Z", "/advert=\xC0\xC9\xDA[@]^_`{~}.z"},
        {"bad word lowered too", "DIR=X", "dir=x"},
    };
    for (const row& r : rows) {
        // The settings are global, so without the reset a row would start from what the row before
        // it had set.
        reset_run_settings();
        host::console_capture cap;
        // The capture is handed the address of a variable local to this pass of the loop. It has
        // to be taken off again before the pass ends, or the console would be left with a dangling
        // pointer.
        host::capture_console(&cap);
        std::vector<char> buffer(r.word.begin(), r.word.end());
        buffer.push_back('\0');
        // The word without a lead character ends the run by throwing run_exit. It is swallowed
        // because the lowering must have happened even then, and the buffer is still there to be
        // read.
        try {
            parse_option(buffer.data());
        } catch (const run_exit&) {
        }
        host::capture_console(nullptr);
        // Building the string from data() stops at the NUL, so the terminator in the vector does
        // not take part in the comparison.
        EXPECT_EQ(std::string(buffer.data()), r.lowered) << r.name;
    }
}

TEST(ParseOption, EveryKeywordSetsItsField)
{
    // Several words in one row are applied to the same settings, in order. The changes column is
    // the full text from changed_fields(), so a keyword that also touched some other field would
    // fail its row.
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string changes;
    };
    // The lines of the changes follow the field names and not the words: "-Long" then "/Diz" lists
    // diz_descriptions first. A field back at its starting value is not listed, which is why
    // "/dest=x" followed by "/dest=" expects an empty text. The value starts after the first
    // equals sign, so "/dir==x=y" stores "=x=y". Paths are stored lower-cased while a title keeps
    // its capitals, and 79 characters is the longest value that fits.
    const row rows[] = {
        {"priv=", {"/priv=7"}, "max_priv=7\n"},
        {"access=", {"/access=5"}, "max_access=5\n"},
        {"pass", {"/pass"}, "pass_dirs=1\n"},
        {"banner", {"/banner"}, "banner_files=1\n"},
        {"hfiles", {"/hfiles"}, "hidden_files=1\n"},
        {"hdirs", {"/hdirs"}, "hidden_dirs=1\n"},
        {"bios", {"/bios"}, "direct_video=0\n"},
        {"dir=", {"-Dir=D:\\BBS\\FILES"}, "start_dir=d:\\bbs\\files\n"},
        {"dest=", {"/DEST=D:\\LISTS\\ALL.TXT"}, "dest_file=d:\\lists\\all.txt\n"},
        {"advert=", {"/advert=a=b.txt"}, "advert_file=a=b.txt\n"},
        {"nodirs", {"/nodirs"}, "list_dirs=0\n"},
        {"time", {"/time"}, "file_times=1\n"},
        {"plain", {"/plain"}, "bold_text=0\n"},
        {"debug", {"/debug"}, "debug_mode=1\n"},
        {"append", {"/append"}, "append_dest=1\n"},
        {"group=", {"/group=3,10"}, "group_list=, 3, 10,\n"},
        {"mailserv=", {"/mailserv=head.txt,sub.txt"},
         "mail_header_file=head.txt\nmail_stage=1\nmail_subdir_file=sub.txt\n"},
        {"new=", {"/new=7"}, "new_days=7\n"},
        {"totals", {"/totals"}, "show_totals=1\n"},
        {"long", {"/long"}, "long_descriptions=1\n"},
        {"diz", {"-DIZ"}, "diz_descriptions=1\n"},
        {"long and diz in any case", {"-Long", "/Diz"}, "diz_descriptions=1\nlong_descriptions=1\n"},
        {"threads=", {"/threads=4"}, "threads=4\n"},
        {"title= kept as written", {"/Title=The Waffle Iron BBS \xb0 Files"},
         "page_title=The Waffle Iron BBS \xb0 Files\n"},
        {"title= holding an equals sign", {"-TITLE==Files=Here"}, "page_title==Files=Here\n"},
        {"feed=", {"/FEED=D:\\WWW\\NEW.XML"}, "feed_file=d:\\www\\new.xml\n"},
        {"title= of 79 bytes", {"/title=" + std::string(79, 'Q')}, "page_title=" + std::string(79, 'Q') + "\n"},
        {"minus lead", {"-time"}, "file_times=1\n"},
        {"capital keyword", {"/ACCESS=5"}, "max_access=5\n"},
        {"value holds an equals sign", {"/dir==x=y"}, "start_dir==x=y\n"},
        {"later word wins", {"/dir=a", "/dir=b"}, "start_dir=b\n"},
        {"empty value empties", {"/dest=x", "/dest="}, ""},
        {"switch repeated", {"/time", "-TIME"}, "file_times=1\n"},
        {"value of 79 characters", {"/dir=" + std::string(79, 'q')}, "start_dir=" + std::string(79, 'q') + "\n"},
    };
    for (const row& r : rows) {
        outcome o = apply(r.words);
        // -1 shows that the words ran through without ending the run. The empty texts below show
        // that a valid word says nothing on either stream or on the status line.
        EXPECT_EQ(o.status, -1) << r.name;
        EXPECT_EQ(changed_fields(), r.changes) << r.name;
        EXPECT_EQ(o.status_text, "") << r.name;
        EXPECT_EQ(o.out, "") << r.name;
        EXPECT_EQ(o.err, "") << r.name;
    }
}

TEST(ParseOption, ConfigReadsTheFileAtThePlaceOfTheWord)
{
    test::temp_tree tree;
    // Two words on one line, parted by a blank and closed by CR LF, so the line end must not
    // become part of the value 9.
    tree.write("set.cfg", "/access=4 /priv=9\r\n");
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string changes;
    };
    const std::string cfg = "/config=" + tree.path("set.cfg");
    // The words of the file act as if they stood where the config word stands. In the last row
    // access is 3 first and then 4 from the file; in the second row priv is 9 from the file and
    // then 2 from the later word.
    const row rows[] = {
        {"file alone", {cfg}, "max_access=4\nmax_priv=9\n"},
        {"word after the file wins", {cfg, "/priv=2"}, "max_access=4\nmax_priv=2\n"},
        {"file wins over the word before", {"/access=3", cfg}, "max_access=4\nmax_priv=9\n"},
    };
    for (const row& r : rows) {
        outcome o = apply(r.words);
        EXPECT_EQ(o.status, -1) << r.name;
        EXPECT_EQ(changed_fields(), r.changes) << r.name;
        // The report on the file goes to the status text, while the normal output receives nothing
        // but a line end.
        EXPECT_EQ(o.status_text, "Configuration file '" + tree.path("set.cfg") + "': okay") << r.name;
        EXPECT_EQ(o.out, "\n") << r.name;
        EXPECT_EQ(o.err, "") << r.name;
    }
}

TEST(ParseOption, KeywordsInTheOrderTheyAreCompared)
{
    // An entry that ends in '=' takes a value, and the sign belongs to the keyword being compared.
    // The vectors are compared whole, so adding, removing or moving an entry in option_words()
    // fails here until this list is changed to match.
    const std::vector<std::string> expected = {
        "config=", "priv=", "access=", "pass", "banner", "hfiles", "hdirs",  "bios", "dir=", "dest=", "advert=",
        "nodirs",  "time",  "plain",   "debug", "append", "h",     "help",   "?",    "group=", "mailserv=",
        "new=",    "totals", "long",   "diz",    "zip",   "json=",  "html=",   "url=", "charset=",
        "title=",  "feed=",  "threads=",
    };
    std::vector<std::string> keywords;
    for (const option_word& w : option_words())
        keywords.push_back(w.word);
    EXPECT_EQ(keywords, expected);
}

TEST(ParseOption, BadWordsEndTheRunWithTheirMessage)
{
    struct row {
        const char* name;
        std::string word, err;
    };
    // Two checks are told apart by their messages. The first character is looked at before
    // anything else, so an empty word or a backslash fails there. After a proper lead the keyword
    // has to match in full: "/helpme" is not "help", "/acc=3" is not "access=", and "/pass=yes"
    // fails because "pass" is a switch without a value. Both messages show the word after
    // lower-casing.
    const row rows[] = {
        {"no lead character", "dir=x", "invalid parameter - dir=x" + invalid_tail},
        {"shown lower-cased", "DIR=X", "invalid parameter - dir=x" + invalid_tail},
        {"empty word", "", "invalid parameter - " + invalid_tail},
        {"backslash lead", "\\time", "invalid parameter - \\time" + invalid_tail},
        {"switch with a value", "/pass=yes", "Bad argument: /pass=yes\n"},
        {"switch with an equals sign", "/time=1", "Bad argument: /time=1\n"},
        {"value word without its equals sign", "/Dir", "Bad argument: /dir\n"},
        {"lead alone", "/", "Bad argument: /\n"},
        {"minus alone", "-", "Bad argument: -\n"},
        {"help with equals sign", "/h=", "Bad argument: /h=\n"},
        {"longer than help", "/helpme", "Bad argument: /helpme\n"},
        {"prefix of a keyword", "/acc=3", "Bad argument: /acc=3\n"},
        {"keyword and more", "/configx=a", "Bad argument: /configx=a\n"},
        {"doubled lead", "//time", "Bad argument: //time\n"},
        {"unknown", "-Bogus=1", "Bad argument: -bogus=1\n"},
    };
    for (const row& r : rows) {
        outcome o = apply({r.word});
        EXPECT_EQ(o.status, 1) << r.name;
        EXPECT_EQ(o.err, r.err) << r.name;
        EXPECT_EQ(o.out, "") << r.name;
        EXPECT_EQ(o.status_text, "") << r.name;
        // A refused word must leave the settings untouched, so nothing may be stored before the
        // word has been accepted.
        EXPECT_EQ(changed_fields(), "") << r.name;
    }
}

TEST(ParseOption, LevelNumbers)
{
    struct row {
        const char* value;
        int expected;  // what the field holds after "4" and then the value
    };
    // An optional sign and then digits are read up to the first other character, so "5x" gives 5.
    // With no digit to read, as in "abc" or "+", the field keeps its earlier 4. Values outside the
    // 16-bit range are held at its ends: 32768 becomes 32767 and -32769 becomes -32768. The long
    // run of zeros before 12 shows that the limit applies to the value and not to the number of
    // digits.
    const row rows[] = {
        {"7", 7},         {"-1", -1},        {"+3", 3},          {"5x", 5},           {"007", 7},
        {"0", 0},         {"-0", 0},         {"abc", 4},         {"", 4},             {"+", 4},
        {"-", 4},         {"x5", 4},         {"=5", 4},          {"32767", 32767},    {"32768", 32767},
        {"99999999999", 32767}, {"-32768", -32768}, {"-32769", -32768}, {"-99999999999", -32768},
        {"000000000000000000012", 12},
    };
    for (const char* keyword : {"priv=", "access="}) {
        for (const row& r : rows) {
            std::string name = std::string(keyword) + r.value;
            // The first word puts 4 in the field, a value that is neither the outcome of a zero
            // nor a limit, so a number that was ignored can be told from one that was read as 0.
            outcome o = apply({std::string("/") + keyword + "4", std::string("/") + keyword + r.value});
            EXPECT_EQ(o.status, -1) << name;
            EXPECT_EQ(o.err, "") << name;
            // The first letter is enough to choose the field, since the two keywords start with
            // 'p' and 'a'.
            std::int16_t field = keyword[0] == 'p' ? run_settings.max_priv : run_settings.max_access;
            EXPECT_EQ(field, r.expected) << name;
        }
    }
}

TEST(ParseOption, GroupListText)
{
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string list;
    };
    // Each word with a non-empty value appends one comma and then " n," for each number it could
    // read. "/group=5,12" therefore gives "," + " 5," + " 12,", and a following "/group=7" adds
    // "," + " 7,", which makes the doubled comma in ", 5, 12,, 7,". Items without a number add
    // nothing, so "/group=abc" leaves just its opening comma. A wholly empty value clears the
    // list. Numbers are held to the 16-bit range as for the levels.
    const row rows[] = {
        {"two groups", {"/group=5,12"}, ", 5, 12,"},
        {"second word adds", {"/group=5,12", "/group=7"}, ", 5, 12,, 7,"},
        {"capital keyword", {"/GROUP=1"}, ", 1,"},
        {"trailing comma", {"/group=3,"}, ", 3,"},
        {"empty item between", {"/group=3,,5"}, ", 3, 5,"},
        {"leading comma", {"/group=,5"}, ", 5,"},
        {"signs and zeros", {"/group=007,+7,-2"}, ", 7, 7, -2,"},
        {"number ends at a non-digit", {"/group=5x,y6,7"}, ", 5, 7,"},
        {"beyond 16 bits", {"/group=40000,-40000"}, ", 32767, -32768,"},
        {"empty value empties", {"/group=3", "/group="}, ""},
        {"empty value alone", {"/group="}, ""},
        {"after emptying", {"/group=3", "/group=", "/group=4"}, ", 4,"},
        {"only letters adds the comma", {"/group=3", "/group=abc"}, ", 3,,"},
        {"only a comma adds the comma", {"/group=3", "/group=,"}, ", 3,,"},
        {"only failed items alone", {"/group=x,y"}, ","},
    };
    for (const row& r : rows) {
        outcome o = apply(r.words);
        EXPECT_EQ(o.status, -1) << r.name;
        EXPECT_EQ(o.err, "") << r.name;
        EXPECT_EQ(std::string(run_settings.group_list.c_str()), r.list) << r.name;
    }
}

TEST(ParseOption, GroupListHoldsAtMost254Characters)
{
    // "," and 84 times " 1," make 253 characters; one more word of failed
    // items adds its comma, the next one has no room.
    std::string ones = "/group=1";
    // The string already holds the first item, so 83 more bring it to 84.
    for (int i = 1; i < 84; ++i)
        ones += ",1";
    // 253 characters and one comma fill the list to exactly 254, so the limit itself is still
    // accepted.
    outcome o = apply({ones, "/group=x"});
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(run_settings.group_list.size(), 254u);
    // Each apply() starts from fresh settings, so the filling words are given again. The last word
    // uses '-' to show that the message repeats the lead as it was typed.
    o = apply({ones, "/group=x", "-group=x"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Group list of option word '-group=' is too long (at most 254 characters)\n");
    EXPECT_EQ(o.out, "");
    // Emptying has to work on a full list as well: the length check must not stand in the way of a
    // word that only clears.
    o = apply({ones, "/group=x", "/group="});
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(run_settings.group_list.empty());
    // Here the list stands at 253 and the word needs four more characters, ", 2,", which would
    // make 257. One character of room is not enough for it.
    o = apply({ones, "/group=2"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Group list of option word '/group=' is too long (at most 254 characters)\n");
}

TEST(ParseOption, MailServerFiles)
{
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string header, sub;
    };
    // The value is split at its first comma, and what follows, further commas included, is the sub
    // file. Each word sets both names: "/mailserv=head.txt" after "/mailserv=a,b" leaves the sub
    // file empty instead of keeping "b".
    const row rows[] = {
        {"both", {"/mailserv=head.txt,sub.txt"}, "head.txt", "sub.txt"},
        {"sub only", {"/mailserv=,sub.txt"}, "", "sub.txt"},
        {"header only empties sub", {"/mailserv=a,b", "/mailserv=head.txt"}, "head.txt", ""},
        {"neither", {"/mailserv="}, "", ""},
        {"comma alone", {"/mailserv=,"}, "", ""},
        {"further commas go to sub", {"/mailserv=a,b,c"}, "a", "b,c"},
        {"lower-cased", {"/MAILSERV=Head.Txt,Sub\\File.TXT"}, "head.txt", "sub\\file.txt"},
    };
    for (const row& r : rows) {
        outcome o = apply(r.words);
        EXPECT_EQ(o.status, -1) << r.name;
        EXPECT_EQ(o.err, "") << r.name;
        // The stage is set by the keyword itself, so it is 1 even when both names are empty.
        EXPECT_EQ(run_settings.mail_stage, 1) << r.name;
        EXPECT_EQ(std::string(run_settings.mail_header_file.c_str()), r.header) << r.name;
        EXPECT_EQ(std::string(run_settings.mail_subdir_file.c_str()), r.sub) << r.name;
    }
}

TEST(ParseOption, OverLongValuesAreRefused)
{
    // One character more than the longest value accepted, which the table of keywords tests at 79.
    const std::string long80(80, 'q');
    struct row {
        const char* name;
        std::string word, err;
    };
    // The value is refused and not cut short. For "mailserv=" the limit holds for each half by
    // itself, and the message names the half that is too long, with or without a comma after the
    // header. The word is quoted with its lead and equals sign, in lower case even for "/Title=",
    // whose value keeps its capitals.
    const row rows[] = {
        {"dir=", "/dir=" + long80, "Value of option word '/dir=' is too long (at most 79 characters)\n"},
        {"dest=", "-dest=" + long80, "Value of option word '-dest=' is too long (at most 79 characters)\n"},
        {"advert=", "/advert=" + long80, "Value of option word '/advert=' is too long (at most 79 characters)\n"},
        {"mailserv= header", "/mailserv=" + long80 + ",s",
         "Header file of option word '/mailserv=' is too long (at most 79 characters)\n"},
        {"mailserv= header without sub", "/mailserv=" + long80,
         "Header file of option word '/mailserv=' is too long (at most 79 characters)\n"},
        {"mailserv= sub", "/mailserv=h," + long80,
         "Sub file of option word '/mailserv=' is too long (at most 79 characters)\n"},
        {"title=", "/Title=" + long80, "Value of option word '/title=' is too long (at most 79 characters)\n"},
    };
    for (const row& r : rows) {
        outcome o = apply({r.word});
        EXPECT_EQ(o.status, 1) << r.name;
        EXPECT_EQ(o.err, r.err) << r.name;
        EXPECT_EQ(o.out, "") << r.name;
    }
}

TEST(ParseOption, HelpWordsWriteTheHelpTextAndEndWithStatusZero)
{
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string changes;
        bool newer_words = false;  // "--help": the newer words after the text
    };
    // One lead character is taken off and the rest is compared, so "--help" leaves "-help" and
    // "/-help" means the same. That form gives the longer text; "h", "help" and "?" give the
    // shorter one. Words that came before the help word have already been applied, so their
    // changes remain.
    const row rows[] = {
        {"/h", {"/h"}, ""},
        {"/help", {"/help"}, ""},
        {"/?", {"/?"}, ""},
        {"-h", {"-h"}, ""},
        {"-help", {"-help"}, ""},
        {"-?", {"-?"}, ""},
        {"/HELP", {"/HELP"}, ""},
        {"-Help", {"-Help"}, ""},
        {"words before are applied", {"/time", "/h"}, "file_times=1\n"},
        {"--help", {"--help"}, "", true},
        {"--HELP", {"--HELP"}, "", true},
        {"/-help", {"/-help"}, "", true},
        {"--help after new words", {"/new=3", "/totals", "--help"}, "new_days=3\nshow_totals=1\n", true},
    };
    for (const row& r : rows) {
        outcome o = apply(r.words);
        // Help ends the run too, but with status 0 and its text on the normal output. A bad word
        // ends it with 1 and writes to the error output.
        EXPECT_EQ(o.status, 0) << r.name;
        EXPECT_EQ(o.out, r.newer_words ? long_help_text : help_text) << r.name;
        EXPECT_EQ(o.err, "") << r.name;
        EXPECT_EQ(o.status_text, "") << r.name;
        EXPECT_EQ(changed_fields(), r.changes) << r.name;
    }
}

TEST(ParseOption, NewFilesDays)
{
    // One message serves for all the ways a value can be wrong, so the table only has to mark a
    // row as refused.
    const std::string refused = "Value of option word '/new=' must be a number of days from 1 to 32767\n";
    struct row {
        const char* name;
        std::string word;
        int days;  // 0: refused
    };
    // Stricter than the level numbers: only digits are accepted, one to five of them, with a value
    // from 1 to 32767, and nothing is held to a limit or read halfway. "00007" gives 7, but
    // "000007" is refused for its sixth digit although the value is the same. "7d" is refused
    // here, where a level would take the digits.
    const row rows[] = {
        {"one", "/new=1", 1},
        {"a week", "/new=7", 7},
        {"the most", "/new=32767", 32767},
        {"leading zeros up to five digits", "/new=00007", 7},
        {"minus lead, capitals", "-NEW=30", 30},
        {"empty", "/new=", 0},
        {"zero", "/new=0", 0},
        {"five zeros", "/new=00000", 0},
        {"letters", "/new=abc", 0},
        {"one too many", "/new=32768", 0},
        {"five nines", "/new=99999", 0},
        {"six digits", "/new=000007", 0},
        {"plus sign", "/new=+7", 0},
        {"minus sign", "/new=-7", 0},
        {"leading blank", "/new= 7", 0},
        {"trailing blank", "/new=7 ", 0},
        {"leading tab", "/new=\t7", 0},
        {"digits then letters", "/new=7d", 0},
        {"a list", "/new=7,8", 0},
        {"hexadecimal", "/new=0x7", 0},
        {"a fraction", "/new=1.5", 0},
    };
    for (const row& r : rows) {
        outcome o = apply({r.word});
        // A days column of 0 can stand for refusal because 0 is itself not an accepted value.
        EXPECT_EQ(o.status, r.days ? -1 : 1) << r.name;
        EXPECT_EQ(o.err, r.days ? "" : refused) << r.name;
        EXPECT_EQ(o.out, "") << r.name;
        EXPECT_EQ(o.status_text, "") << r.name;
        EXPECT_EQ(changed_fields(), r.days ? "new_days=" + std::to_string(r.days) + "\n" : "") << r.name;
    }
    // A later word wins; a refused one ends the run with the earlier value kept.
    outcome o = apply({"/new=7", "/new=30"});
    EXPECT_EQ(run_settings.new_days, 30);
    // The error must leave new_days at 7: the new number is checked before it is stored.
    o = apply({"/new=7", "/new=0"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(run_settings.new_days, 7);
}

TEST(ParseOption, ThreadsReadingAhead)
{
    const std::string refused = "Value of option word '/threads=' must be a number from 1 to 64\n";
    struct row {
        const char* name;
        std::string word;
        int threads;  // 0: refused
    };
    // As strict about signs, blanks and letters as the days, with a range from 1 to 64. The value
    // of twenty nines does not fit in 64 bits, so a reader that let it wrap round could take it
    // for a small number. It has to be refused like 65.
    const row rows[] = {
        {"one", "/threads=1", 1},
        {"eight", "/threads=8", 8},
        {"the most", "/threads=64", 64},
        {"leading zeros", "/threads=0016", 16},
        {"minus lead, capitals", "-THREADS=2", 2},
        {"empty", "/threads=", 0},
        {"zero", "/threads=0", 0},
        {"one too many", "/threads=65", 0},
        {"far too many", "/threads=99999999999999999999", 0},
        {"plus sign", "/threads=+4", 0},
        {"minus sign", "/threads=-4", 0},
        {"leading blank", "/threads= 4", 0},
        {"trailing blank", "/threads=4 ", 0},
        {"digits then letters", "/threads=4x", 0},
        {"hexadecimal", "/threads=0x4", 0},
        {"a fraction", "/threads=1.5", 0},
    };
    for (const row& r : rows) {
        outcome o = apply({r.word});
        EXPECT_EQ(o.status, r.threads ? -1 : 1) << r.name;
        EXPECT_EQ(o.err, r.threads ? "" : refused) << r.name;
        EXPECT_EQ(o.out, "") << r.name;
        EXPECT_EQ(o.status_text, "") << r.name;
        // When the word is refused the changes must be empty, so a bad number does not leave a
        // half-read value in threads.
        EXPECT_EQ(changed_fields(), r.threads ? "threads=" + std::to_string(r.threads) + "\n" : "") << r.name;
    }
}

TEST(ParseOption, NewWordsWrittenWrongAreBadArguments)
{
    struct row {
        const char* name;
        std::string word, err;
    };
    // "long" must match the whole word, so "longer" is not taken for it, and "total" does not pass
    // as a short form of "totals". parse_option does not know "--version" at all. "---help" keeps
    // two minus signs after its lead is taken off, which matches neither "help" nor "-help".
    const row rows[] = {
        {"new without its equals sign", "/new", "Bad argument: /new\n"},
        {"totals with a value", "/totals=yes", "Bad argument: /totals=yes\n"},
        {"total", "/total", "Bad argument: /total\n"},
        {"long with a value", "/long=yes", "Bad argument: /long=yes\n"},
        {"diz with a value", "/diz=1", "Bad argument: /diz=1\n"},
        {"longer", "/longer", "Bad argument: /longer\n"},
        {"threads without its equals sign", "/threads", "Bad argument: /threads\n"},
        {"version outside the command line", "--version", "Bad argument: --version\n"},
        {"version with one lead", "-Version", "Bad argument: -version\n"},
        {"help with three leads", "---help", "Bad argument: ---help\n"},
    };
    for (const row& r : rows) {
        outcome o = apply({r.word});
        EXPECT_EQ(o.status, 1) << r.name;
        EXPECT_EQ(o.err, r.err) << r.name;
        EXPECT_EQ(o.out, "") << r.name;
        EXPECT_EQ(changed_fields(), "") << r.name;
    }
}

TEST(ShowHelp, SixteenLinesByteForByte)
{
    // show_help() is called directly here, so the test places its own capture and removes it
    // before any check is made.
    host::console_capture cap;
    host::capture_console(&cap);
    show_help();
    host::capture_console(nullptr);
    EXPECT_EQ(cap.out, help_text);
    EXPECT_EQ(cap.err, "");
    EXPECT_EQ(cap.status, "");
    // The comparison above would follow any change of the shared help_text constant. This count
    // also ties the text to sixteen lines.
    EXPECT_EQ(std::count(cap.out.begin(), cap.out.end(), '\n'), 16);
}

}  // namespace
}  // namespace lumbra
