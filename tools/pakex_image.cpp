// pakex-image: looks at an image of this BIOS family without changing it (see
// src/image_tool/tool.h and pakex-image(1)).
#include <string>
#include <vector>

#include "image_tool/tool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    pakex::image_tool::ToolIo io;
    return pakex::image_tool::run_image_tool(args, io);
}
