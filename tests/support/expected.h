// What the tests expect of the program's texts, shared by every test file,
// and the in-process runner that captures the console.
#pragma once

#include <map>
#include <string>

#include "console/host.h"
#include "run/end_run.h"
#include "run/settings.h"

namespace lumbra::test {

extern const std::string banner;
extern const std::string help_text;
// What "--help" writes: the help text and the newer words after it.
extern const std::string long_help_text;

// The walk's length varies from run to run: "took T seconds." in its place.
std::string fixed_timing(std::string text);
// The date line, first in the listing, holds the time of the run: checks
// its form and puts "<date line>" in its place ("<no date line>" in front
// when the listing does not begin with one).
std::string without_date_line(const std::string& listing);
// A host path written the DOS way, with backslashes.
std::string dos_path(std::string path);

// The fields of the settings record by name, as text.
std::map<std::string, std::string> settings_fields(const settings& s);
// The fields of run_settings that differ from a fresh record, "name=value"
// one a line.
std::string changed_fields();

// What one in-process call left behind.
struct outcome {
    int status = -1;  // -1: it returned without ending the run
    std::string status_text, out, err;
};

// Runs body with the console captured, on the settings as they are.
template <typename F>
outcome captured_as_is(F body)
{
    host::console_capture cap;
    host::capture_console(&cap);
    outcome o;
    try {
        body();
    } catch (const run_exit& e) {
        o.status = e.status;
    }
    host::capture_console(nullptr);
    o.status_text = cap.status;
    o.out = cap.out;
    o.err = cap.err;
    return o;
}

// The same on fresh settings.
template <typename F>
outcome captured(F body)
{
    reset_run_settings();
    return captured_as_is(body);
}

}  // namespace lumbra::test
