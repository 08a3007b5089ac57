// pakex-image png2bmp IN.png OUT.bmp [--epa] [--dither]
#include <array>

#include "commands.h"
#include "picture_files.h"
#include "pakex/files.h"

#ifdef PAKEX_HAVE_PICTURES
#include <algorithm>

#include "pakex/codec.h"
#include "pakex/logo_image.h"
#include "pakex/member_header.h"
#endif

namespace pakex::image_tool {

#ifdef PAKEX_HAVE_PICTURES
namespace {

// A member must fit in the 64 KB window the flows place it in.
constexpr std::size_t kLargestMember = 0x10000;
constexpr std::uint32_t kBmpPixelOffset = 118;  // the 14 + 40 header bytes and 16 colour entries

// The planar form of the bitmap, each pixel's colour entry standing for its slot: the converter
// gives the entries other slots, which moves bits between the planes, not their number.
std::vector<std::uint8_t> planar_form(const logo::Bitmap& bitmap, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t row = ((width + 7u) & ~7u) / 2u;
    const std::uint32_t plane = row / 4u;
    std::vector<std::uint8_t> planar(logo::planar_size(width, height), 0);
    std::copy_n("VRBM", 4, planar.begin());
    for (std::uint32_t y = 0; y < height; ++y) {
        // The BMP's rows run bottom up, each as long as a planar row.
        const std::uint8_t* pixels = bitmap.bmp.data() + kBmpPixelOffset + std::size_t{row} * (height - 1 - y);
        std::uint8_t* out = planar.data() + logo::kPlanarHeadSize + std::size_t{row} * y;
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned slot = (x & 1u) ? (pixels[x / 2] & 0x0Fu) : (pixels[x / 2] >> 4);
            for (unsigned k = 0; k < 4; ++k)
                if ((slot >> k) & 1u) out[k * plane + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x & 7u));
        }
    }
    return planar;
}

// The bytes the logo module would take in the image: its member as pakex packs it.
std::size_t packed_footprint(const logo::Bitmap& bitmap, std::uint32_t width, std::uint32_t height) {
    struct Silent final : lzh::Diagnostics {
        void progress(std::string_view) override {}
        void remark(std::string_view) override {}
    } silent;
    lzh::Encoder encoder(silent);
    return encoder.encode(planar_form(bitmap, width, height), {"VorelBmp.bmp", "4000:0", false}).bytes.size();
}

}  // namespace
#endif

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
    const logo::Picture picture =
        logo::read_png(bytes->data(), bytes->size(), logo::kMaxWidth, logo::kMaxHeight, member::kLargestModule);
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
    const std::size_t footprint = packed_footprint(bitmap, picture.image.width, picture.image.height);
    if (footprint > kLargestMember) {
        complain(io, "%s: as a logo module this picture packs to about %zu bytes, more than the %zu a module can take "
                     "in the image; %s is not written: make the picture smaller or plainer",
                 in.c_str(), footprint, kLargestMember, line.operands[1].c_str());
        return kStatusFound;
    }
    if (!write_output_file(line.operands[1], bitmap.bmp, io)) return kStatusError;
    std::fprintf(io.out, "%s: %u x %u pixels, %u colours, for %s\n", line.operands[1].c_str(), picture.image.width,
                 picture.image.height, bitmap.colours, form == logo::Form::epa ? "/epa" : "/logo");
    return kStatusOk;
#endif
}

}  // namespace pakex::image_tool
