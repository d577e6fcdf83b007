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

// Every keyword the option words accept, in the order they are compared.
std::span<const char* const> option_keywords();

}  // namespace lumbra
