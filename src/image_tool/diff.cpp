// pakex-image diff
#include "image_tool/commands.h"

namespace pakex::image_tool {

int diff_command(const std::vector<std::string>&, ToolIo& io) {
    complain(io, "diff: not built yet");
    return kStatusError;
}

}  // namespace pakex::image_tool
