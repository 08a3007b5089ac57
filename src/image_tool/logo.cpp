// pakex-image logo IMAGE OUT.png [--epa]
// pakex-image logo IMAGE --set PICTURE [--epa] [-o OUT] [--dry-run] [--json]
#include <array>

#include "commands.h"
#include "image_edit.h"
#include "pakex/reports/image_view.h"
#include "picture_files.h"
#include "pakex/edit.h"
#include "pakex/kind_table.h"
#include "pakex/member_header.h"

#ifdef PAKEX_HAVE_PICTURES
#include "pakex/logo_image.h"
#endif

namespace pakex::image_tool {

namespace {

// A picture file's first bytes: the BMP "/logo" takes, or a PNG.
bool is_bmp(const std::vector<std::uint8_t>& bytes) { return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

// The BMP the module is made of: the picture itself when it is one, else the PNG made into one
// as png2bmp makes it. None after a message.
std::optional<std::vector<std::uint8_t>> logo_bmp_of(const std::string& path, bool epa, ToolIo& io) {
    // A BMP of any picture a module holds is far below this.
    constexpr std::size_t kLargestPicture = 64u << 20;
    std::optional<std::vector<std::uint8_t>> bytes = read_input(path, kLargestPicture, io);
    if (!bytes || is_bmp(*bytes)) return bytes;
#ifdef PAKEX_HAVE_PICTURES
    const logo::Picture picture =
        logo::read_png(bytes->data(), bytes->size(), logo::kMaxWidth, logo::kMaxHeight, member::kLargestModule);
    if (!picture.ok()) {
        complain(io, "%s: %s", path.c_str(), picture.error.c_str());
        return std::nullopt;
    }
    logo::Bitmap bitmap = logo::to_logo_bmp(picture.image, epa ? logo::Form::epa : logo::Form::logo, false);
    if (!bitmap.ok()) {
        complain(io, "%s: %s", path.c_str(), bitmap.error.c_str());
        return std::nullopt;
    }
    return std::move(bitmap.bmp);
#else
    (void)epa;
    complain(io, "logo: %s is no BMP, and this build of pakex-image has no PNG library", path.c_str());
    return std::nullopt;
#endif
}

int set_logo(const CommandLine& line, bool epa, ToolIo& io) {
    const std::string picture = *line.value("--set");
    const std::optional<std::vector<std::uint8_t>> bmp = logo_bmp_of(picture, epa, io);
    if (!bmp) return kStatusError;
    const std::unique_ptr<ImageEdit> run = ImageEdit::open(line.operands[0], edit_options_of(line), "logo", io);
    if (!run) return kStatusError;
    edit::MemorySource source(*bmp);
    edit::AddRequest request;
    request.kind = epa ? kEpa : kLogo;
    request.name = picture;
    request.source = &source;
    edit::QuietEvents quiet;
    return run->finish(run->session().add(request, quiet), io);
}

}  // namespace

int logo_command(const std::vector<std::string>& args, ToolIo& io) {
    static constexpr std::array<std::string_view, 3> kOptions{"--epa", kDryRunOption, kJsonOption};
    static constexpr std::array<std::string_view, 2> kValued{"--set", kOutputOption};
    CommandLine line;
    if (!parse_command_line(args, kOptions, kValued, 1, 2, "logo", io, line)) return kStatusError;
    const bool epa = line.has("--epa");
    const bool setting = line.value("--set").has_value();
    const bool edit_options = line.has(kDryRunOption) || line.has(kJsonOption) || line.value(kOutputOption);
    if (line.operands.size() != (setting ? 1u : 2u) || (edit_options && !setting)) {
        complain(io, "logo: expected IMAGE OUT.png [--epa] or IMAGE --set PICTURE [--epa] [-o OUT] [--dry-run] [--json]");
        return kStatusError;
    }
    if (setting) return set_logo(line, epa, io);
#ifndef PAKEX_HAVE_PICTURES
    complain(io, "logo: this build of pakex-image has no PNG library; the command is left out");
    return kStatusError;
#else
    if (output_is_the_input(line.operands[1], line.operands[0], io)) return kStatusError;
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
