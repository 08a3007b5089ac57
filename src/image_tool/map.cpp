// pakex-image map
#include "image_tool/commands.h"

namespace pakex::image_tool {

int map_command(const std::vector<std::string>&, ToolIo& io) {
    complain(io, "map: not built yet");
    return kStatusError;
}

}  // namespace pakex::image_tool
