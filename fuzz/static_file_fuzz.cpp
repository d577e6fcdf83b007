// The board's static file named by WAFFLE. The first byte chooses whether
// start_dir is already set (by /dir=) before the file is read; the rest is
// the file.
#include <string>
#include <string_view>

#include "config/static_file.h"
#include "fuzz_support.h"
#include "run/end_run.h"

namespace {

// Accepts the codes 33 to 127, the range the static file reader takes as value characters;
// unsigned char keeps codes from 128 up from turning negative.
bool value_chars_only(std::string_view v)
{
    for (unsigned char c : v)
        if (c < 33 || c > 127)
            return false;
    return true;
}

// What one reading leaves behind, held as copies so that two readings can be compared once both
// are done.
struct outcome {
    bool ended;
    int status;
    std::string out, err, settings;
};

outcome read_once(std::string_view file, bool preset);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // On -1 libFuzzer keeps the input out of its corpus; an empty one has no byte to choose the
    // preset.
    if (size == 0)
        return -1;
    bool preset = data[0] & 1;
    std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
    outcome raw = read_once(file, preset);
    // The same text without its carriage returns and cut before a Ctrl-Z is
    // the same file.
    outcome plain = read_once(fuzz::dos_decoded(file), preset);
    fuzz::check(raw.ended == plain.ended && raw.status == plain.status && raw.out == plain.out &&
                    raw.err == plain.err && raw.settings == plain.settings,
                "Ctrl-Z and CR do not change what the static file gives");
    return 0;
}

namespace {

outcome read_once(std::string_view file, bool preset)
{
    // The message for a missing 'files:' entry quotes the WAFFLE path, so the two readings can
    // only match when both get the same scratch path.
    std::string path = fuzz::write_scratch("waffle", file);
    setenv("WAFFLE", path.c_str(), 1);

    auto& cap = fuzz::fresh_run();
    auto& s = lumbra::run_settings;
    const std::string preset_dir = "d:\\preset\\dir";
    // A start_dir that is not empty makes read_static_file count the directory as found, so
    // 'files' lines no longer set it.
    if (preset)
        s.start_dir.assign(preset_dir);
    bool ended = false;
    int status = -1;
    try {
        lumbra::read_static_file(s.start_dir);
    } catch (const lumbra::run_exit& e) {
        ended = true;
        status = e.status;
    }
    if (ended) {
        fuzz::check(status == 1, "a bad static file ends the run with status 1");
        fuzz::check(!cap.err.empty() && cap.err.back() == '\n', "a bad static file has a message");
        fuzz::check(!preset || s.start_dir.view() == preset_dir, "a preset start_dir is kept");
    } else {
        fuzz::check(cap.err.empty(), "a good static file writes nothing on standard error");
        // Without a preset the reader must have found a 'files' value, or it would have ended the
        // run.
        fuzz::check(!s.start_dir.empty(), "returns only with a start_dir");
        if (preset)
            fuzz::check(s.start_dir.view() == preset_dir, "a preset start_dir is kept");
        else
            fuzz::check(value_chars_only(s.start_dir.view()), "start_dir holds value characters");
    }
    // These hold however the reading ended: the reader replaces either name only with a value that
    // is not empty.
    fuzz::check(!s.access_file.empty() && value_chars_only(s.access_file.view()), "access_file sane");
    fuzz::check(!s.desc_file.empty() && value_chars_only(s.desc_file.view()), "desc_file sane");
    return {ended, status, cap.out, cap.err, fuzz::settings_signature()};
}

}  // namespace
