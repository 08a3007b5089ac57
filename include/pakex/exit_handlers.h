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

// The environment block handed to the program: "name=value" strings in order.
std::vector<std::string> environment_block();

}  // namespace pakex::platform
