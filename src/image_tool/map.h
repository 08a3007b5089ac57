#pragma once
// The picture `map` writes: the image's layout and members drawn to scale as one SVG document.
#include <string>

#include "image_reader.h"

namespace pakex::image_tool {

std::string map_svg(const ImageView& image);

}  // namespace pakex::image_tool
