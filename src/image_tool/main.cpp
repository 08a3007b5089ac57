// pakex-image: looks at an image of this BIOS family and edits it (see tool.h and
// pakex-image(1)).
#include <string>
#include <vector>

#include "tool.h"
#include "pakex/exit_handlers.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = pakex::platform::program_arguments(argc, argv);
    pakex::image_tool::ToolIo io;
    return pakex::image_tool::run_image_tool(args, io);
}
