#include "listing/access.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "console/console.h"
#include "run/numbers.h"
#include "run/settings.h"
#include "run/names.h"

namespace lumbra {

namespace {

constexpr int line_size = 255;

// The keywords of the access tokens, in the order they are tried. Each is
// compared over its own length, and a token's value begins right after it.
constexpr std::string_view access_keyword = "access=";
constexpr std::string_view priv_keyword = "priv=";
constexpr std::string_view group_keyword = "group=";
constexpr std::string_view deny_keyword = "deny";
constexpr std::string_view pass_keyword = "pass=";

// Whether the line at p begins with the keyword. The line's terminating
// zero never matches a keyword character, so p is not read past it.
bool keyword_at(const char* p, std::string_view keyword, bool either_case)
{
    for (char k : keyword) {
        char c = either_case ? fold_letter(*p) : *p;
        ++p;
        if (c != k)
            return false;
    }
    return true;
}

bool only_white_space(const char* p)
{
    for (; *p; ++p)
        if (!(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r'))
            return false;
    return true;
}

bool in_run_groups(const settings& s, std::int16_t group)
{
    char text[16];
    std::snprintf(text, sizeof text, ", %d,", group);
    return std::strstr(s.group_list.c_str(), text) != nullptr;
}

access_verdict refuse(access_verdict& v, const char* text)
{
    v.said += text;
    v.listed = false;
    return v;
}

// Says a number in a verdict's text ("access=%d, ").
void say(access_verdict& v, const char* format, int n)
{
    char text[32];
    std::snprintf(text, sizeof text, format, n);
    v.said += text;
}

enum class level_verdict { passed_over, allowed, refused };

// An "access=" or "priv=" token: p is just after its "=".
level_verdict judge_level(access_verdict& v, const char* p, std::int16_t limit, const char* allowed_format)
{
    if (only_white_space(p))
        return level_verdict::passed_over;
    std::int16_t level;
    // A level that cannot be read hides the directory rather than showing it.
    if (!read_number16(p, level) || level > limit)
        return level_verdict::refused;
    say(v, allowed_format, level);
    return level_verdict::allowed;
}

bool item_char(unsigned char c) { return c > 32 && c < 128; }

}  // namespace

access_verdict judge_access(const char* first_line, const settings& s)
{
    access_verdict v;
    if (!first_line) {
        v.said = "Bad '";
        v.said += s.access_file.c_str();
        v.said += "' file";
        return v;
    }
    const char* p = first_line;
    while ((p = std::strchr(p, '/')) != nullptr) {
        ++p;
        if (keyword_at(p, access_keyword, true)) {
            p += access_keyword.size();
            if (judge_level(v, p, s.max_access, "access=%d, ") == level_verdict::refused)
                return refuse(v, "skipping [access too high]");
        } else if (keyword_at(p, priv_keyword, true)) {
            p += priv_keyword.size();
            if (judge_level(v, p, s.max_priv, "priv=%d, ") == level_verdict::refused)
                return refuse(v, "skipping [privilege too high]");
        } else if (keyword_at(p, group_keyword, false)) {
            p += group_keyword.size();
            bool matched = false;
            while (item_char(static_cast<unsigned char>(*p))) {
                const char* q = p;
                std::int16_t group;
                if (read_number16(q, group) && in_run_groups(s, group)) {
                    say(v, "group %d, ", group);
                    matched = true;
                }
                while (*p != ',' && item_char(static_cast<unsigned char>(*p)))
                    ++p;
                if (*p == ',')
                    ++p;
            }
            if (!matched)
                return refuse(v, "skipping [not in group]");
        } else if (keyword_at(p, deny_keyword, true)) {
            return refuse(v, "skipping [access denied]");
        } else if (keyword_at(p, pass_keyword, true)) {
            if (!s.pass_dirs)
                return refuse(v, "skipping [password protected]");
            v.said += "passworded, ";
            p += pass_keyword.size();
        }
    }
    v.listed = true;
    return v;
}

access_verdict judge_access_file(host::text_file& access)
{
    char line[line_size];
    bool got = access.read_line(line, line_size) != 0;
    return judge_access(got ? line : nullptr, run_settings);
}

int check_access(host::text_file& access) { return say_access(judge_access_file(access)); }

int say_access(const access_verdict& v)
{
    if (!v.said.empty())
        host::status_write(v.said);
    if (!v.listed)
        new_line();
    return v.listed ? 1 : 0;
}

}  // namespace lumbra
