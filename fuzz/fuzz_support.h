// Shared pieces of the fuzz targets: a quiet console, fresh run state for
// every input, and a private scratch folder reached through drive F:.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/host.h"
#include "listing/descriptions.h"
#include "run/settings.h"

namespace fuzz {

// Aborts with a message: an invariant of the code under test does not hold.
[[noreturn]] inline void broken(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what)
{
    if (!ok)
        broken(what);
}

// The console of every input goes into one capture, emptied per input.
inline lumbra::host::console_capture& capture()
{
    static lumbra::host::console_capture cap;
    static bool installed = false;
    if (!installed) {
        lumbra::host::capture_console(&cap);
        installed = true;
    }
    return cap;
}

// Fresh run state and an empty capture; call at the start of each input.
inline lumbra::host::console_capture& fresh_run()
{
    auto& cap = capture();
    cap.status.clear();
    cap.out.clear();
    cap.err.clear();
    lumbra::reset_run_settings();
    return cap;
}

// A private folder of this process, mkdtemp'd once, which the drive F:
// stands for (LUMBRA_DRIVE_F); every other drive has no folder, so an input
// can only ever open files of this folder through a drive path. Kept in a
// plain array: it must outlive the exit handler that removes the folder.
inline const char* scratch_folder();

// The scratch files the targets write; removed with the folder at exit.
inline const char* const scratch_names[] = {"nest.cfg", "waffle", "upload"};

inline void remove_scratch()
{
    for (const char* name : scratch_names)
        std::remove((std::string(scratch_folder()) + "/" + name).c_str());
    std::remove(scratch_folder());
}

inline const char* scratch_folder()
{
    static char folder[] = "/tmp/lumbra2-fuzz-XXXXXX";
    static bool made = false;
    if (!made) {
        if (!mkdtemp(folder))
            broken("mkdtemp failed");
        made = true;
        for (char d = 'A'; d <= 'Z'; ++d) {
            char var[] = "LUMBRA_DRIVE_?";
            var[sizeof var - 2] = d;
            unsetenv(var);
        }
        setenv("LUMBRA_DRIVE_F", folder, 1);
        std::atexit(remove_scratch);
    }
    return folder;
}

// Writes bytes to a file of the scratch folder; returns its host path.
inline std::string write_scratch(const char* name, std::string_view bytes)
{
    std::string path = std::string(scratch_folder()) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        broken("cannot write scratch file");
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        broken("short write of scratch file");
    std::fclose(f);
    return path;
}

// Bytes as the text streams deliver them: "\r" dropped, cut at Ctrl-Z.
inline std::string dos_decoded(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        if (c == 26)
            break;
        if (c != '\r')
            out += c;
    }
    return out;
}

// Everything of the run's settings that a reader may set, as one text, so
// two runs can be compared.
inline std::string settings_signature()
{
    const auto& s = lumbra::run_settings;
    std::string sig;
    for (int v : {s.direct_video, s.append_dest, s.file_times, s.list_dirs, s.bold_text, s.max_access,
                  s.max_priv, s.pass_dirs, s.banner_files, s.hidden_files, s.hidden_dirs, s.mail_stage,
                  s.debug_mode, s.new_days, s.show_totals, s.threads})
        sig += std::to_string(v) + ";";
    for (std::string_view t : {s.files_as_at_text.view(), s.directory_of_text.view(), s.no_desc_text.view(),
                               s.group_list.view(), s.start_dir.view(), s.dest_file.view(),
                               s.advert_file.view(), s.access_file.view(), s.desc_file.view(),
                               s.mail_header_file.view(), s.mail_subdir_file.view()}) {
        sig += t;
        sig += '\0';
    }
    return sig;
}

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace fuzz

// Undefined behaviour stops the run like any other fault, so the fuzzer
// keeps the input.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
