// The bash completion offers every option word the program takes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "config/options.h"

namespace lumbra {
namespace {

// The words of the completion's keywords=( ... ) list.
std::set<std::string> completed_keywords()
{
    std::ifstream file(std::string(LUMBRA2_SOURCE_DIR) + "/completions/lumbra2");
    std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t start = script.find("keywords=(");
    std::size_t end = script.find(')', start);
    std::set<std::string> words;
    if (start == std::string::npos || end == std::string::npos)
        return words;
    start += std::string("keywords=(").size();
    std::istringstream list(script.substr(start, end - start));
    for (std::string word; list >> word;)
        words.insert(word);
    return words;
}

TEST(Completion, OffersEveryOptionWord)
{
    std::set<std::string> completed = completed_keywords();
    ASSERT_FALSE(completed.empty());
    for (const option_word& keyword : option_words()) {
        std::string word = keyword.word;
        // The help words are offered as --help.
        if (word == "h" || word == "help" || word == "?")
            continue;
        EXPECT_EQ(completed.count(word), 1u) << word;
    }
}

}  // namespace
}  // namespace lumbra
