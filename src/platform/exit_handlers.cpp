#include "pakex/exit_handlers.h"

#include <string>

extern char** environ;

namespace pakex::platform {

void ExitHandlers::run_all() {
    while (!handlers_.empty()) {
        auto handler = std::move(handlers_.back());
        handlers_.pop_back();
        handler();
    }
}

std::vector<std::string> environment_block() {
    std::vector<std::string> block;
    for (char** entry = environ; entry && *entry; ++entry) block.emplace_back(*entry);
    return block;
}

}  // namespace pakex::platform
