// pakex-image unpack
#include "image_tool/commands.h"

namespace pakex::image_tool {

int unpack_command(const std::vector<std::string>&, ToolIo& io) {
    complain(io, "unpack: not built yet");
    return kStatusError;
}

}  // namespace pakex::image_tool
