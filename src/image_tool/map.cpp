// pakex-image map IMAGE OUT.svg: the image as a picture (pakex/reports/map.h).
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

#include "commands.h"
#include "pakex/formatted.h"
#include "pakex/reports/image_view.h"
#include "pakex/reports/map.h"
#include "picture_files.h"
#include "pakex/reports/problems.h"
#include "pakex/image_facts.h"
#include "pakex/printf_format.h"

namespace pakex::image_tool {

int map_command(const std::vector<std::string>& args, ToolIo& io) {
    CommandLine line;
    if (!parse_command_line(args, {}, 2, 2, "map", io, line)) return kStatusError;
    if (output_is_the_input(line.operands[1], line.operands[0], io)) return kStatusError;
    const std::unique_ptr<ImageView> image = read_image(line.operands[0], io);
    if (!image) return kStatusError;
    const std::string svg = map_svg(*image);
    const bool written =
        write_output_file(line.operands[1], reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size(), io);
    return written ? kStatusOk : kStatusError;
}

}  // namespace pakex::image_tool
