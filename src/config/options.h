// Option words: "/" or "-", a keyword (with its "=" when it takes a value)
// and a value. The same words come from the command line and from
// configuration files.
#pragma once

#include <span>

namespace lumbra {

// Applies one option word to the run's settings. The word is lower-cased in
// place. Ends the run after the help text (status 0) and on a bad word
// (status 1).
void parse_option(char* word);

// Writes the help text on standard output.
void show_help();
// The help text, then a line for each option word added since and where
// the rest is documented ("--help").
void show_long_help();

// What the handler of an option word is given.
struct option_call {
    char lead;               // "/" or "-"
    const char* keyword;     // lower-cased, with its "=" when it has one
    const char* value;       // lower-cased
    const char* word;        // the whole word, lower-cased
    const char* as_written;  // the value as it was written
};

// An option word's keyword (with its "=" when it takes a value) and what it
// does to the run's settings.
struct option_word {
    const char* word;
    void (*apply)(const option_call& call);
};

// Every keyword the option words accept, in the order they are compared:
// the one table that parse_option, the completion and the manual page
// follow.
std::span<const option_word> option_words();

}  // namespace lumbra
