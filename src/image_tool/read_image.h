#pragma once
// The image a command names, read as far as its view holds it.
#include <memory>
#include <string>

#include "pakex/reports/image_view.h"
#include "tool.h"

namespace pakex::image_tool {

// Reads `path` for reading only and builds its view. When the file cannot be read or is no
// image of this family, prints why on io.err and gives none.
std::unique_ptr<ImageView> read_image(const std::string& path, ToolIo& io);

}  // namespace pakex::image_tool
