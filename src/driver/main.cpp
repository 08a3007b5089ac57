#include "driver.h"
#include "pakex/console.h"
#include "pakex/exit_handlers.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = pakex::platform::program_arguments(argc, argv);
    pakex::platform::Console console(pakex::platform::Console::process_streams());
    return pakex::run_pakex(args, pakex::platform::environment_block(), console);
}
