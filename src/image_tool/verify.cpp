// pakex-image verify
#include "image_tool/commands.h"

namespace pakex::image_tool {

int verify_command(const std::vector<std::string>&, ToolIo& io) {
    complain(io, "verify: not built yet");
    return kStatusError;
}

}  // namespace pakex::image_tool
