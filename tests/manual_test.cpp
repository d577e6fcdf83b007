// The manual page documents exactly the option words the program takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "config/options.h"
#include "console/host.h"
#include "run/end_run.h"
#include "run/settings.h"

namespace lumbra {
namespace {

// Collects the words in a set, so a keyword documented twice counts once and the order of the page
// plays no part in the comparison with option_words().
std::set<std::string> documented_keywords()
{
    std::ifstream page(std::string(LUMBRA2_SOURCE_DIR) + "/man/lumbra2.1");
    std::set<std::string> words;
    // Matches a line that begins with ".B" or ".BI", a space and a slash. The group leaves the
    // slash out but keeps a trailing "=", so ".BI /new=" gives "new=". A line such as ".B
    // \-\-help" has no slash after the space and is passed over.
    std::regex item("^\\.BI? /([a-z?]+=?)");
    for (std::string line; std::getline(page, line);) {
        std::smatch m;
        if (std::regex_search(line, m, item))
            words.insert(m[1]);
    }
    return words;
}

TEST(ManualPage, DocumentsEveryKeywordAndNoOther)
{
    std::set<std::string> accepted;
    for (const option_word& w : option_words())
        accepted.insert(w.word);
    EXPECT_EQ(documented_keywords(), accepted);
}

TEST(ManualPage, EveryDocumentedWordIsAccepted)
{
    // The host keeps a pointer to this local object, so it is detached with nullptr before the
    // test returns.
    host::console_capture capture;
    host::capture_console(&capture);
    for (const std::string& keyword : documented_keywords()) {
        if (keyword == "config=")
            continue;  // reads a file; its own tests cover it
        for (char lead : {'/', '-'}) {
            // Starts each spelling from fresh settings, so that nothing set by the word before can
            // influence this one.
            reset_run_settings();
            // A value the keyword takes: any text, but a number for "new="
            // and "threads=", and a character set for "charset=".
            std::string value = keyword == "new=" || keyword == "threads=" ? "7"
                                : keyword == "charset="                    ? "cp850"
                                : keyword.back() == '='                    ? "x"
                                                                           : "";
            std::string word = lead + keyword + value;
            // Stays -1 when parse_option returns normally; a run_exit puts its own status here.
            // The help words must therefore end with 0, while the others must not throw it at all.
            int status = -1;
            try {
                parse_option(word.data());
            } catch (const run_exit& exit) {
                status = exit.status;
            }
            bool help = keyword == "h" || keyword == "help" || keyword == "?";
            EXPECT_EQ(status, help ? 0 : -1) << word;
        }
    }
    host::capture_console(nullptr);
    EXPECT_EQ(capture.err, "");
}

TEST(Readme, NamesEveryKeyword)
{
    std::ifstream file(std::string(LUMBRA2_SOURCE_DIR) + "/README.md");
    std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The closing backquote is left out of the search text, because a value may follow the keyword
    // inside the quotes.
    for (const option_word& w : option_words())
        EXPECT_NE(readme.find(std::string("`/") + w.word), std::string::npos) << w.word;
}

// The words for the host that are no "/" keywords of their own.
TEST(ManualPageAndReadme, DocumentTheLongWords)
{
    std::ifstream page_file(std::string(LUMBRA2_SOURCE_DIR) + "/man/lumbra2.1");
    std::string page((std::istreambuf_iterator<char>(page_file)), std::istreambuf_iterator<char>());
    std::ifstream readme_file(std::string(LUMBRA2_SOURCE_DIR) + "/README.md");
    std::string readme((std::istreambuf_iterator<char>(readme_file)), std::istreambuf_iterator<char>());
    for (const char* word : {"help", "version", "quiet"}) {
        // The line end belongs to the search text, so the word must stand alone after ".B"; in the
        // readme the closing backquote does the same job.
        EXPECT_NE(page.find(std::string(".B \\-\\-") + word + "\n"), std::string::npos) << word;
        EXPECT_NE(readme.find(std::string("`--") + word + "`"), std::string::npos) << word;
    }
}

}  // namespace
}  // namespace lumbra
