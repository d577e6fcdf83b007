// The run from the banner to the exit status.
#pragma once

#include <string>
#include <vector>

namespace lumbra {

// Runs the whole job on the command-line words after the program name and
// returns the exit status.
int run_lumbra(const std::vector<std::string>& words);

// The program's entry point: the words of argv, the status to exit with.
int run_main(int argc, char** argv);

// Ctrl-Break: normal colour, a blank, "Cancelled." on standard error; 0 ends
// the program at once.
int on_ctrl_break();

}  // namespace lumbra
