#pragma once
// Handlers registered to run when the program ends, normally or after a fatal error.
#include <functional>
#include <string>
#include <vector>

namespace pakex::platform {

class ExitHandlers {
public:
    void add(std::function<void()> handler) { handlers_.push_back(std::move(handler)); }
    // Runs every handler once, the last registered first, and forgets them.
    void run_all();
    ~ExitHandlers() { run_all(); }

private:
    std::vector<std::function<void()>> handlers_;
};

// The environment block handed to the program: "name=value" strings in order, in UTF-8.
std::vector<std::string> environment_block();
// The program's arguments as main received them (program name first), in UTF-8: on Windows
// taken from the wide-character command line, so that any file name comes through.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace pakex::platform
