// pakex-image png2bmp IN.png OUT.bmp [--epa] [--dither]
#include <array>

#include "image_tool/commands.h"
#include "image_tool/picture_files.h"
#include "pakex/files.h"

#ifdef PAKEX_HAVE_PICTURES
#include "pakex/logo_image.h"
#endif

namespace pakex::image_tool {

int png2bmp_command(const std::vector<std::string>& args, ToolIo& io) {
#ifndef PAKEX_HAVE_PICTURES
    (void)args;
    complain(io, "png2bmp: this build of pakex-image has no PNG or quantisation library; the command is left out");
    return kStatusError;
#else
    static constexpr std::array<std::string_view, 2> kOptions{"--epa", "--dither"};
    CommandLine line;
    if (!parse_command_line(args, kOptions, 2, 2, "png2bmp", io, line)) return kStatusError;
    const std::string& in = line.operands[0];
    if (output_is_the_input(line.operands[1], in, io)) return kStatusError;
    std::string why;
    const auto bytes = platform::read_regular_file(in, &why);
    if (!bytes) {
        complain(io, "Can't read %s (%s)", in.c_str(), why.c_str());
        return kStatusError;
    }
    const logo::Picture picture = logo::read_png(bytes->data(), bytes->size(), logo::kMaxWidth, logo::kMaxHeight);
    if (!picture.ok()) {
        complain(io, "%s: %s", in.c_str(), picture.error.c_str());
        return kStatusFound;
    }
    const logo::Form form = line.has("--epa") ? logo::Form::epa : logo::Form::logo;
    const logo::Bitmap bitmap = logo::to_logo_bmp(picture.image, form, line.has("--dither"));
    if (!bitmap.ok()) {
        complain(io, "%s: %s", in.c_str(), bitmap.error.c_str());
        return kStatusFound;
    }
    if (!write_output_file(line.operands[1], bitmap.bmp, io)) return kStatusError;
    std::fprintf(io.out, "%s: %u x %u pixels, %u colours, for %s\n", line.operands[1].c_str(), picture.image.width,
                 picture.image.height, bitmap.colours, form == logo::Form::epa ? "/epa" : "/logo");
    return kStatusOk;
#endif
}

}  // namespace pakex::image_tool
