/*
 * Turns the characters of a configuration file into changes to run_settings. read_config_file
 * opens the file and hands it to read_config_stream, which looks at the first character of each
 * item to tell a comment, a heading token or an option word. Option words go to parse_option,
 * which comes back to read_config_file for "config=", so files are read recursively and the
 * nesting count bounds the depth. Items take effect in file order as they are read, and an error
 * ends the run at once with status 1.
 */
#include "config/config_file.h"

#include <string>

#include "config/options.h"
#include "console/console.h"
#include "run/end_run.h"
#include "run/settings.h"
#include "run/names.h"

namespace lumbra {
namespace {

// Files open inside one another at most this deep; a deeper one counts as
// a file that cannot be opened.
constexpr int max_nesting = 16;
// Number of read_config_file calls now in progress, raised and lowered only by nesting_level.
int nesting = 0;

constexpr int word_size = 256;

// Ties the count to a scope, so it also drops when an exception such as run_exit passes through.
struct nesting_level {
    nesting_level() { ++nesting; }
    ~nesting_level() { --nesting; }
};

[[noreturn]] void fail_reading()
{
    host::err_write("error reading file\n");
    end_run(1);
}

}  // namespace

void read_heading_text(host::text_file& stream, fixed_text<255>& text, char letter)
{
    std::string collected;
    for (;;) {
        int c = stream.read_char();
        if (c < 0 || c == '>')
            break;
        collected += static_cast<char>(c);
        // Tested after the character is added: a text of exactly the capacity passes and one more
        // ends the run. Line ends count, as only ">" closes a text.
        if (collected.size() > fixed_text<255>::capacity) {
            host::err_print("Heading text of token '<%c' is too long (at most %zu characters)\n", letter,
                            fixed_text<255>::capacity);
            end_run(1);
        }
    }
    // A negative character stands for the end of the file or a failed read; only the first may
    // close a text.
    if (stream.read_failed())
        fail_reading();
    text.assign(collected);
}

void read_config_stream(host::text_file& stream)
{
    int c = stream.read_char();
    while (c >= 0) {
        if (c == '#') {
            do
                c = stream.read_char();
            while (c >= 0 && c != '\n');
        } else if (c == '<') {
            int letter = stream.read_char();
            if (letter >= 0)
                letter = static_cast<unsigned char>(fold_letter(static_cast<char>(letter)));
            // Drops the one character between letter and text: "<d Files in>" stores "Files in".
            stream.read_char();
            fixed_text<255>* field = letter == 'd'   ? &run_settings.directory_of_text
                                     : letter == 'f' ? &run_settings.files_as_at_text
                                     : letter == 'n' ? &run_settings.no_desc_text
                                                     : nullptr;
            // A failed read also leaves no known letter, so it is ruled out before the token is
            // blamed.
            if (!field) {
                if (stream.read_failed())
                    fail_reading();
                host::out_print("Bad token: <%c ...>\n", letter < 0 ? '?' : letter);
                end_run(1);
            }
            read_heading_text(stream, *field, static_cast<char>(letter));
        } else if (c > ' ') {
            char word[word_size];
            int len = 0;
            // Only a blank, a control character or the end closes a word, so "#" and "<" inside
            // one, as in "/dir=a#b", belong to it.
            while (c > ' ') {
                if (len == word_size - 1) {
                    word[len] = '\0';
                    host::err_print("Configuration word '%.20s...' is too long (at most %d characters)\n",
                                    word, word_size - 1);
                    end_run(1);
                }
                word[len++] = static_cast<char>(c);
                c = stream.read_char();
            }
            word[len] = '\0';
            // Checked before the word is applied, since a failed read may have cut it short.
            if (stream.read_failed())
                fail_reading();
            parse_option(word);
        }
        // At the end every further read gives -1 again. The stream's end
        // mark is no test here: a Ctrl-Z ends the file while characters
        // before it are still to be read.
        c = stream.read_char();
    }
    if (stream.read_failed())
        fail_reading();
}

void read_config_file(const char* path)
{
    host::status_print("Configuration file '%s': ", path);
    nesting_level level;
    host::text_stream stream;
    host::open_status status = host::open_status::not_there;
    // A file that names itself would recurse without end; at the 17th level the stream stays empty
    // and the status not_there, which gives the "error opening file" message below.
    if (nesting <= max_nesting)
        stream = host::open_text(path, status);
    if (status == host::open_status::failed)
        lumbra::fail_reading(path);
    if (!stream) {
        host::err_write("error opening file\n");
        end_run(1);
    }
    read_config_stream(*stream);
    stream->close();
    bold_on();
    host::status_write("okay");
    bold_off();
    new_line();
}

}  // namespace lumbra
