#pragma once
// The picture `map` writes: the image's layout and members drawn to scale as one SVG document.
#include <string>

#include "pakex/reports/image_view.h"

namespace pakex::reports {

std::string map_svg(const ImageView& image);

}  // namespace pakex::reports
