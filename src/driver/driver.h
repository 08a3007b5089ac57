#pragma once
// The run driver: command line, choice of the image, the option loop and the end of the run.
#include <string>
#include <vector>

namespace pakex {
namespace platform { class Console; class ExitHandlers; }

// Runs pakex once over `args` (args[0] the program name) with the environment block `env`.
// Returns the exit status. Throws nothing: a fatal error is printed and turned into status 1
// after the exit handlers have run.
int run_pakex(const std::vector<std::string>& args, const std::vector<std::string>& env,
              platform::Console& console);

// The usage text for program name `program`.
void print_usage(platform::Console& console, const std::string& program);

}  // namespace pakex
