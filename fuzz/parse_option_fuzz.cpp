// Option words, as the command line and configuration files give them. The
// input holds up to 16 words separated by zero bytes, each cut to 255
// characters like every word a caller passes.
#include <cstring>
#include <string>
#include <string_view>

#include "config/options.h"
#include "fuzz_support.h"
#include "run/end_run.h"

namespace {

// Tells whether parse_option would take the word as "config=", whose handler opens and reads a
// file; the target skips such words. A word shorter than the key fails at its terminator, so
// nothing past it is read.
bool is_config_word(const char* word)
{
    static const char key[] = "config=";
    if (word[0] != '/' && word[0] != '-')
        return false;
    for (std::size_t i = 0; key[i]; ++i)
        if (fuzz::lower(word[1 + i]) != key[i])
            return false;
    return true;
}

// Expects a lower-cased word. The "-help" case covers "--help" and "/-help", since only the one
// lead character is cut off.
bool is_help_word(const char* word)
{
    std::string_view rest(word + 1);
    return (word[0] == '/' || word[0] == '-') && (rest == "h" || rest == "help" || rest == "?" || rest == "-help");
}

// The group list holds "," pieces followed by " <number>," groups.
bool group_list_well_formed(std::string_view list)
{
    std::size_t i = 0;
    // In ", 5, -3," the first comma is skipped, " 5" and " -3" are read as groups, and the comma
    // after each is left for the next turn, where repeated commas pass too.
    while (i < list.size()) {
        if (list[i] == ',') {
            ++i;
            continue;
        }
        if (list[i] != ' ')
            return false;
        ++i;
        if (i < list.size() && list[i] == '-')
            ++i;
        std::size_t digits = i;
        while (i < list.size() && list[i] >= '0' && list[i] <= '9')
            ++i;
        if (i == digits || i == list.size() || list[i] != ',')
            return false;
    }
    // The loop alone would accept " 5,"; a list that is not empty must also open with a comma.
    return list.empty() || list[0] == ',';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& cap = fuzz::fresh_run();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int n = 0; n < 16 && !input.empty(); ++n) {
        std::size_t end = input.find('\0');
        std::string_view piece = input.substr(0, end);
        // npos + 1 would wrap to 0 and give the same piece again, so the last piece empties the
        // input instead.
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

        char word[256];
        std::size_t len = piece.size() < 255 ? piece.size() : 255;
        std::memcpy(word, piece.data(), len);
        word[len] = '\0';
        if (is_config_word(word))
            continue;
        std::string lowered(word);
        for (char& c : lowered)
            c = fuzz::lower(c);

        // The captured text is emptied for each word, while run_settings carries over, so several
        // group words build up one list.
        cap.out.clear();
        cap.err.clear();
        bool ended = false;
        int status = -1;
        try {
            lumbra::parse_option(word);
        } catch (const lumbra::run_exit& e) {
            ended = true;
            status = e.status;
        }
        // This holds for refused words too, because parse_option folds the letters before its
        // first check.
        fuzz::check(lowered == word, "the word is lower-cased in place");
        if (!ended) {
            fuzz::check(cap.err.empty() && cap.out.empty(), "an accepted word writes nothing");
        } else if (status == 0) {
            fuzz::check(is_help_word(lowered.c_str()), "status 0 only after a help word");
            fuzz::check(cap.err.empty() && !cap.out.empty() && cap.out.back() == '\n',
                        "the help text ends with a line end");
        } else {
            fuzz::check(status == 1, "a bad word ends the run with status 1");
            fuzz::check(!cap.err.empty() && cap.err.back() == '\n', "a bad word has a message");
        }
        // Checked after a word that ended the run as well.
        fuzz::check(group_list_well_formed(lumbra::run_settings.group_list.view()),
                    "group list well formed");
        fuzz::check(lumbra::run_settings.new_days >= 0, "a number of days is never negative");
        if (ended)
            break;
    }
    return 0;
}
