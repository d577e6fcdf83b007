#include "listing/access.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "run/numbers.h"
#include "run/settings.h"
#include "run/names.h"

namespace lumbra {

host::text_stream access_stream;

namespace {

constexpr int line_size = 255;

bool keyword_at(const char* p, const char* keyword, bool either_case)
{
    for (; *keyword; ++keyword, ++p) {
        char c = either_case ? fold_letter(*p) : *p;
        if (c != *keyword)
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

bool in_run_groups(std::int16_t group)
{
    char text[16];
    std::snprintf(text, sizeof text, ", %d,", group);
    return std::strstr(run_settings.group_list.c_str(), text) != nullptr;
}

int refuse(const char* text)
{
    host::status_write(text);
    new_line();
    return 0;
}

enum class level_verdict { passed_over, allowed, refused };

// An "access=" or "priv=" token: p is just after its "=".
level_verdict judge_level(const char* p, std::int16_t limit, const char* allowed_format)
{
    if (only_white_space(p))
        return level_verdict::passed_over;
    std::int16_t level;
    // A level that cannot be read hides the directory rather than showing it.
    if (!read_number16(p, level) || level > limit)
        return level_verdict::refused;
    host::status_print(allowed_format, level);
    return level_verdict::allowed;
}

bool item_char(unsigned char c) { return c > 32 && c < 128; }

}  // namespace

int check_access()
{
    const settings& s = run_settings;
    char line[line_size];
    if (!access_stream->read_line(line, line_size)) {
        host::status_print("Bad '%s' file", s.access_file.c_str());
        new_line();
        return 0;
    }
    const char* p = line;
    while ((p = std::strchr(p, '/')) != nullptr) {
        ++p;
        if (keyword_at(p, "access=", true)) {
            p += 7;
            if (judge_level(p, s.max_access, "access=%d, ") == level_verdict::refused)
                return refuse("skipping [access too high]");
        } else if (keyword_at(p, "priv=", true)) {
            p += 5;
            if (judge_level(p, s.max_priv, "priv=%d, ") == level_verdict::refused)
                return refuse("skipping [privilege too high]");
        } else if (keyword_at(p, "group=", false)) {
            p += 6;
            bool matched = false;
            while (item_char(static_cast<unsigned char>(*p))) {
                const char* q = p;
                std::int16_t group;
                if (read_number16(q, group) && in_run_groups(group)) {
                    host::status_print("group %d, ", group);
                    matched = true;
                }
                while (*p != ',' && item_char(static_cast<unsigned char>(*p)))
                    ++p;
                if (*p == ',')
                    ++p;
            }
            if (!matched)
                return refuse("skipping [not in group]");
        } else if (keyword_at(p, "deny", true)) {
            return refuse("skipping [access denied]");
        } else if (keyword_at(p, "pass=", true)) {
            if (!s.pass_dirs)
                return refuse("skipping [password protected]");
            host::status_write("passworded, ");
            p += 5;
        }
    }
    return 1;
}

}  // namespace lumbra
