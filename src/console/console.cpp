#include "console/console.h"

#include <string>

#include "console/host.h"
#include "run/settings.h"
#include "run/names.h"

namespace lumbra {

constexpr int bold_colour = 15;
constexpr int normal_colour = 7;

void show_core()
{
    if (run_settings.debug_mode)
        host::status_print("(core:%u) ", static_cast<unsigned>(host::free_memory()));
}

void bold_on()
{
    if (run_settings.bold_text)
        host::status_colour(bold_colour);
}

void bold_off()
{
    if (run_settings.bold_text)
        host::status_colour(normal_colour);
}

void new_line() { host::out_write("\n"); }

void to_backslashes(char* path)
{
    for (; *path; ++path)
        if (*path == '/')
            *path = '\\';
}

void show_path(const char* path)
{
    bold_on();
    std::string shown = shown_dos_path(path);
    std::string masked;
    host::status_write(shown_name(shown, masked));
    bold_off();
}

void show_flag(const char* label, std::int16_t setting)
{
    host::status_print("%s ", label);
    bold_on();
    host::status_write(setting ? "Yes" : "No");
    bold_off();
}

}  // namespace lumbra
