// Configuration files, nesting included. The input is written to f:\nest.cfg
// (drive F: is the target's scratch folder) and read with read_config_file,
// so a "/config=f:\nest.cfg" word in it reads it again, down to the nesting
// bound; then the same bytes are read once more as a stream.
#include <string>
#include <string_view>

#include "config/config_file.h"
#include "fuzz_support.h"
#include "run/end_run.h"

namespace {

constexpr const char* config_path = "f:\\nest.cfg";

// Config words may only name files of the scratch folder: every value after
// a "config=" (in any case, anywhere in the text, so also in comments and
// headings) must be a drive F: path that does not climb out with "..".
bool names_only_scratch_files(std::string_view bytes)
{
    std::string text = fuzz::dos_decoded(bytes);
    for (char& c : text)
        c = fuzz::lower(c);
    static const std::string key = "config=";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        std::size_t start = at + key.size(), end = start;
        while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ')
            ++end;
        std::string_view value(text.data() + start, end - start);
        if (value.size() < 2 || value[0] != 'f' || value[1] != ':')
            return false;
        if (value.find("..") != std::string_view::npos)
            return false;
    }
    return true;
}

void check_outcome(const lumbra::host::console_capture& cap, bool ended, int status)
{
    if (!ended) {
        fuzz::check(cap.err.empty(), "a good file writes nothing on standard error");
        return;
    }
    if (status == 0)
        return;  // a help word in the file
    fuzz::check(status == 1, "a bad file ends the run with status 1");
    bool message = (!cap.err.empty() && cap.err.back() == '\n') ||
                   cap.out.find("Bad token: <") != std::string::npos;
    fuzz::check(message, "a bad file has a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!names_only_scratch_files(input))
        return -1;
    fuzz::write_scratch("nest.cfg", input);

    auto& cap = fuzz::fresh_run();
    bool ended = false;
    int status = -1;
    try {
        lumbra::read_config_file(config_path);
    } catch (const lumbra::run_exit& e) {
        ended = true;
        status = e.status;
    }
    check_outcome(cap, ended, status);
    if (!ended) {
        fuzz::check(cap.status.find("okay") != std::string::npos, "a good file reports okay");
        fuzz::check(!cap.out.empty() && cap.out.back() == '\n', "the status line is ended");
    }

    auto& cap2 = fuzz::fresh_run();
    ended = false;
    status = -1;
    try {
        auto stream = lumbra::host::open_text_bytes(input);
        lumbra::read_config_stream(*stream);
    } catch (const lumbra::run_exit& e) {
        ended = true;
        status = e.status;
    }
    check_outcome(cap2, ended, status);
    const std::string out = cap2.out, err = cap2.err, sig = fuzz::settings_signature();

    // The same text without its carriage returns and cut before a Ctrl-Z is
    // the same file to every reader.
    auto& cap3 = fuzz::fresh_run();
    bool ended3 = false;
    int status3 = -1;
    try {
        auto stream = lumbra::host::open_text_bytes(fuzz::dos_decoded(input));
        lumbra::read_config_stream(*stream);
    } catch (const lumbra::run_exit& e) {
        ended3 = true;
        status3 = e.status;
    }
    fuzz::check(ended3 == ended && status3 == status, "Ctrl-Z and CR do not change the outcome");
    fuzz::check(cap3.out == out && cap3.err == err, "Ctrl-Z and CR do not change the console");
    fuzz::check(fuzz::settings_signature() == sig, "Ctrl-Z and CR do not change the settings");

    // A file that nests is read to the bound and refused; then the counter
    // must be back at zero, so a plain file reads again.
    fuzz::fresh_run();
    fuzz::write_scratch("nest.cfg", "/plain\n");
    try {
        lumbra::read_config_file(config_path);
    } catch (const lumbra::run_exit&) {
        fuzz::broken("a plain file reads after any other");
    }
    fuzz::check(lumbra::run_settings.bold_text == 0, "the plain file was applied");
    return 0;
}
