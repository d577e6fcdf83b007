#include "console/console.h"

#include <string>

#include "console/host.h"
#include "run/end_run.h"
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

namespace {

[[noreturn]] void fail_on(const char* format, const char* dos_path)
{
    // The path may hold folder names that callers chose: no control byte
    // of theirs reaches the operator's terminal.
    std::string masked;
    std::string_view shown = shown_name(dos_path, masked);
    host::err_print(format, static_cast<int>(shown.size()), shown.data());
    end_run(1);
}

}  // namespace

void fail_reading(const char* dos_path) { fail_on("Could not read file '%.*s'\n", dos_path); }

void fail_reading_folder(const char* dos_path) { fail_on("Could not read directory '%.*s'\n", dos_path); }

}  // namespace lumbra
