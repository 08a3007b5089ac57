// pakex-image logo IMAGE OUT.png [--epa]
#include <array>

#include "image_tool/commands.h"
#include "image_tool/image_reader.h"
#include "image_tool/picture_files.h"
#include "pakex/kind_table.h"

#ifdef PAKEX_HAVE_PICTURES
#include "pakex/logo_image.h"
#endif

namespace pakex::image_tool {

int logo_command(const std::vector<std::string>& args, ToolIo& io) {
#ifndef PAKEX_HAVE_PICTURES
    (void)args;
    complain(io, "logo: this build of pakex-image has no PNG library; the command is left out");
    return kStatusError;
#else
    static constexpr std::array<std::string_view, 1> kOptions{"--epa"};
    CommandLine line;
    if (!parse_command_line(args, kOptions, 2, 2, "logo", io, line)) return kStatusError;
    if (output_is_the_input(line.operands[1], line.operands[0], io)) return kStatusError;
    const bool epa = line.has("--epa");
    const std::unique_ptr<ImageView> image = read_image(line.operands[0], io);
    if (!image) return kStatusError;
    const Kind& wanted = kind(epa ? kEpa : kLogo);
    const MemberView* module = nullptr;
    for (const MemberView& m : image->members) {
        if (m.role == MemberRole::module && m.type_word == wanted.type_word) {
            module = &m;
            break;
        }
    }
    if (!module) {
        complain(io, "%s has no %s module (type word %04X)", image->path.c_str(), epa ? "EPA pattern" : "logo",
                 wanted.type_word);
        return kStatusFound;
    }
    if (!module->decode.decoded() || module->too_large) {
        complain(io, "the %s module (member %d) of %s cannot be decoded%s%s", epa ? "EPA pattern" : "logo",
                 module->index, image->path.c_str(), module->decode_error().empty() ? "" : ": ",
                 module->decode_error().c_str());
        return kStatusFound;
    }
    const logo::Picture picture = logo::planar_to_rgb(module->decode.data.data(), module->decode.data.size());
    if (!picture.ok()) {
        complain(io, "member %d of %s: %s", module->index, image->path.c_str(), picture.error.c_str());
        return kStatusFound;
    }
    std::string why;
    const std::vector<std::uint8_t> png = logo::write_png(picture.image, &why);
    if (png.empty()) {
        complain(io, "%s", why.c_str());
        return kStatusError;
    }
    return write_output_file(line.operands[1], png, io) ? kStatusOk : kStatusError;
#endif
}

}  // namespace pakex::image_tool
