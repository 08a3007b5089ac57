// pakex-image map IMAGE OUT.svg: the image as a picture. The file is one bar, scaled to a
// fixed width; every box on it carries its byte offset and length as data- attributes, so
// that a reader (or a test) can tell where it stands without measuring.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "image_tool/commands.h"
#include "image_tool/image_reader.h"
#include "image_tool/picture_files.h"
#include "image_tool/problems.h"
#include "pakex/printf_format.h"

namespace pakex::image_tool {

namespace {

constexpr double kLeft = 50;
constexpr double kBarWidth = 1100;
constexpr double kBarTop = 80;
constexpr double kBarHeight = 120;
constexpr double kLegendTop = 250;
constexpr double kLegendRow = 18;

constexpr std::array<const char*, 12> kPalette{"#4e79a7", "#f28e2b", "#59a14f", "#b07aa1", "#edc948", "#76b7b2",
                                               "#ff9da7", "#9c755f", "#e15759", "#86bc86", "#a0cbe8", "#ffbe7d"};

std::string escaped(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
        }
    }
    return out;
}

std::string colour_of(const MemberView& m) {
    if (m.role == MemberRole::system_bios) return "#90a4ae";
    if (!m.kind) return "#bdbdbd";
    unsigned hash = 0;
    for (const char* p = m.kind; *p; ++p) hash = hash * 31u + static_cast<unsigned char>(*p);
    return kPalette[hash % kPalette.size()];
}

class Svg {
public:
    explicit Svg(std::size_t file_size) : scale_(kBarWidth / static_cast<double>(file_size ? file_size : 1)) {}

    double x_of(std::uint64_t offset) const { return kLeft + static_cast<double>(offset) * scale_; }
    double width_of(std::uint64_t length) const { return static_cast<double>(length) * scale_; }

    void add(const char* format, ...) __attribute__((format(PAKEX_PRINTF_FORMAT, 2, 3))) {
        char line[1024];
        va_list list;
        va_start(list, format);
        std::vsnprintf(line, sizeof line, format, list);
        va_end(list);
        text_ += line;
        text_ += '\n';
    }
    void raw(const std::string& line) { text_ += line + '\n'; }
    const std::string& text() const { return text_; }

private:
    double scale_;
    std::string text_;
};

// A region of the file drawn as a box on the bar: offset and length in bytes.
void region(Svg& svg, const char* css, std::uint32_t offset, std::uint32_t length, const char* fill, double top,
            double height, const std::string& label) {
    svg.add("<rect class=\"%s\" data-offset=\"%u\" data-length=\"%u\" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" "
            "height=\"%.1f\" fill=\"%s\"><title>%s</title></rect>",
            css, offset, length, svg.x_of(offset), top, svg.width_of(length), height, fill, escaped(label).c_str());
}

void draw_member(Svg& svg, const MemberView& m, bool damaged) {
    const std::string label = std::to_string(m.index) + " " + (m.kind ? m.kind : m.item.c_str()) + " " + m.name;
    const double x = svg.x_of(m.offset), w = svg.width_of(m.footprint);
    svg.add("<rect class=\"member%s\" data-index=\"%d\" data-offset=\"%u\" data-footprint=\"%u\" x=\"%.3f\" y=\"%.1f\" "
            "width=\"%.3f\" height=\"%.1f\" fill=\"%s\" stroke=\"%s\" stroke-width=\"%s\"><title>%s, %05Xh, %u bytes%s"
            "</title></rect>",
            damaged ? " damaged" : "", m.index, m.offset, m.footprint, x, kBarTop, w, kBarHeight,
            colour_of(m).c_str(), damaged ? "#d00000" : "#333333", damaged ? "2" : "0.5", escaped(label).c_str(),
            m.offset, m.footprint, damaged ? ", DAMAGED" : "");
    if (damaged)
        svg.add("<rect class=\"damage\" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" height=\"%.1f\" fill=\"url(#damaged)\"/>", x,
                kBarTop, w, kBarHeight);
    // A label that fits runs up the box; the legend names every member anyway.
    if (w >= 9) {
        // About 6 pixels a character: what runs past the box's height is cut.
        const std::string shown = label.substr(0, static_cast<std::size_t>((kBarHeight - 12) / 6));
        const double cx = x + w / 2 + 4;
        svg.add("<text class=\"label\" x=\"%.3f\" y=\"%.1f\" transform=\"rotate(-90 %.3f %.1f)\">%s</text>", cx,
                kBarTop + kBarHeight - 6, cx, kBarTop + kBarHeight - 6, escaped(shown).c_str());
    }
}

std::string make_svg(const ImageView& image) {
    const std::size_t size = static_cast<std::size_t>(image.file_size());
    Svg svg(size);
    const double height = kLegendTop + kLegendRow * static_cast<double>(image.members.size() + 2) + 20;
    svg.add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">",
            kLeft * 2 + kBarWidth, height, kLeft * 2 + kBarWidth, height);
    svg.raw("<style>text{font-family:sans-serif;font-size:11px;fill:#222}.title{font-size:15px;font-weight:bold}"
            ".label{font-size:10px}.damaged-text{fill:#d00000;font-weight:bold}</style>");
    svg.raw("<defs><pattern id=\"free\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\">"
            "<rect width=\"8\" height=\"8\" fill=\"#f4f4f4\"/><path d=\"M0,8 L8,0\" stroke=\"#b0b0b0\"/></pattern>"
            "<pattern id=\"damaged\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
            "<path d=\"M0,0 L6,6 M6,0 L0,6\" stroke=\"#d00000\"/></pattern></defs>");
    svg.add("<text class=\"title\" x=\"%.0f\" y=\"24\">%s: %s image, %zu bytes</text>", kLeft, escaped(image.path).c_str(),
            layout_name(image.layout), size);

    region(svg, "file", 0, static_cast<std::uint32_t>(size), "#e0e0e0", kBarTop, kBarHeight, "the whole file");
    for (std::size_t i = 0; i < image.windows.size(); ++i) {
        const WindowView& w = image.windows[i];
        // Alternate shades, so that two windows side by side read as two.
        region(svg, "window", w.offset, w.size, i % 2 ? "#90caf9" : "#c5e1f5", 44, 14, "window " + std::to_string(i + 1));
        svg.add("<text x=\"%.3f\" y=\"40\">window %zu at %05Xh</text>", svg.x_of(w.offset) + 2, i + 1, w.offset);
    }
    if (image.layout != Layout::no_header) {
        const std::uint32_t top = static_cast<std::uint32_t>(size >= kWindowSize ? size - kWindowSize : 0);
        const std::uint32_t boot = std::max(image.area_end, top);
        if (boot < size) {
            region(svg, "boot-block", boot, static_cast<std::uint32_t>(size - boot), "#b0bec5", kBarTop, kBarHeight,
                   "boot block");
            svg.add("<text x=\"%.3f\" y=\"%.1f\">boot block %05Xh-%05zXh</text>", svg.x_of(boot) + 2,
                    kBarTop + kBarHeight + 16, boot, size);
        }
    }
    region(svg, "area", image.area_start, image.area_end - image.area_start, "url(#free)", kBarTop, kBarHeight,
           "compressed area");
    svg.add("<text x=\"%.3f\" y=\"%.1f\">compressed area %05Xh-%05Xh</text>", svg.x_of(image.area_start) + 2,
            kBarTop + kBarHeight + 16, image.area_start, image.area_end);

    for (const MemberView& m : image.members) draw_member(svg, m, !member_problems(m, image).empty());
    if (image.refused) draw_member(svg, *image.refused, true);

    if (!image.chain_damaged() && image.chain_end_offset < image.area_end) {
        const std::uint32_t free_start = image.chain_end_offset;
        region(svg, "free", free_start, image.area_end - free_start, "url(#free)", kBarTop, kBarHeight, "free space");
        svg.add("<text x=\"%.3f\" y=\"%.1f\">free %d bytes</text>", svg.x_of(free_start) + 3, kBarTop + 28,
                image.space.remaining);
    }
    if (image.checksum) {
        const double x = svg.x_of(image.checksum->offset);
        const bool ok = image.checksum->stored == image.checksum->computed;
        svg.add("<line class=\"checksum\" data-offset=\"%u\" x1=\"%.3f\" x2=\"%.3f\" y1=\"%.1f\" y2=\"%.1f\" "
                "stroke=\"%s\" stroke-width=\"2\"/>",
                image.checksum->offset, x, x, kBarTop - 6, kBarTop + kBarHeight + 26, ok ? "#1b5e20" : "#d00000");
        svg.add("<text x=\"%.3f\" y=\"%.1f\" text-anchor=\"end\"%s>checksum %05Xh %s</text>", x + 4, kBarTop + kBarHeight + 38,
                ok ? "" : " class=\"damaged-text\"", image.checksum->offset, ok ? "ok" : "WRONG");
    }

    double y = kLegendTop;
    for (const MemberView& m : image.members) {
        const bool damaged = !member_problems(m, image).empty();
        svg.add("<rect x=\"%.0f\" y=\"%.1f\" width=\"12\" height=\"12\" fill=\"%s\"/>", kLeft, y - 10, colour_of(m).c_str());
        svg.add("<text x=\"%.0f\" y=\"%.1f\"%s>%2d  %-8s  %s  at %05Xh, %u bytes%s</text>", kLeft + 18, y,
                damaged ? " class=\"damaged-text\"" : "", m.index, escaped(m.kind ? m.kind : m.item).c_str(),
                escaped(m.name.empty() ? m.item : m.name).c_str(), m.offset, m.footprint, damaged ? "  DAMAGED" : "");
        y += kLegendRow;
    }
    svg.raw("</svg>");
    return svg.text();
}

}  // namespace

int map_command(const std::vector<std::string>& args, ToolIo& io) {
    CommandLine line;
    if (!parse_command_line(args, {}, 2, 2, "map", io, line)) return kStatusError;
    if (output_is_the_input(line.operands[1], line.operands[0], io)) return kStatusError;
    const std::unique_ptr<ImageView> image = read_image(line.operands[0], io);
    if (!image) return kStatusError;
    const std::string svg = make_svg(*image);
    const bool written =
        write_output_file(line.operands[1], reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size(), io);
    return written ? kStatusOk : kStatusError;
}

}  // namespace pakex::image_tool
