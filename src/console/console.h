// Small helpers through which the program writes its status on the console.
#pragma once

#include <cstdint>

namespace lumbra {

// In debug mode, "(core:%u) " with the free memory; otherwise nothing.
void show_core();
// Bright and normal text, when bold text is on.
void bold_on();
void bold_off();
// Ends a console line: a newline on standard output.
void new_line();
// Every "/" becomes a backslash, in place.
void to_backslashes(char* path);
// The path in bold, without its drive prefix, lower case, with "/".
void show_path(const char* path);
// "label " and a bold "Yes" or "No".
void show_flag(const char* label, std::int16_t setting);
// End the run when the host failed on a file or a folder the run reads (not
// for want of it or of leave to read it): "Could not read file '%s'" or
// "Could not read directory '%s'" with the DOS path, status 1.
[[noreturn]] void fail_reading(const char* dos_path);
[[noreturn]] void fail_reading_folder(const char* dos_path);

}  // namespace lumbra
