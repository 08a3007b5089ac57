// The map of an image as a picture. The file is one bar, scaled to a
// fixed width; every box on it carries its byte offset and length as data- attributes, so
// that a reader (or a test) can tell where it stands without measuring.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

#include "pakex/formatted.h"
#include "pakex/reports/image_view.h"
#include "pakex/reports/map.h"
#include "pakex/reports/problems.h"
#include "pakex/image_facts.h"
#include "pakex/printf_format.h"

namespace pakex::reports {

namespace {

constexpr double kLeft = 50;
constexpr double kBarWidth = 1100;
constexpr double kBarTop = 80;
constexpr double kBarHeight = 120;
constexpr double kBarBottom = kBarTop + kBarHeight;
constexpr double kCalloutTop = 262;  // the first row of labels for what is too narrow to hold one
constexpr double kCalloutRow = 14;
constexpr double kLegendRow = 18;
constexpr double kCharWidth = 6;  // about what a character of the 10 and 11 pixel fonts takes
constexpr double kNarrowest = 9;  // a box narrower than this carries its label outside, by a line

// Colours for the kinds, each far enough from the next that two neighbours tell apart.
constexpr std::array<const char*, 12> kPalette{"#4e79a7", "#f28e2b", "#59a14f", "#b07aa1", "#edc948", "#76b7b2",
                                               "#ff9da7", "#9c755f", "#e15759", "#86bc86", "#a0cbe8", "#ffbe7d"};
// The grey regions, named in the legend.
constexpr const char* kFileFill = "#e0e0e0";
constexpr const char* kBootBlockFill = "#b0bec5";
constexpr const char* kSystemFill = "#90a4ae";
constexpr const char* kUnknownKindFill = "#bdbdbd";
constexpr const char* kDecompressionFill = "#607d8b";
constexpr const char* kRecordFill = "#263238";
constexpr const char* kMicrocodeFill = "#8e24aa";

// Text for SVG: the XML specials as entities, and every byte outside printable ASCII as '?',
// which also keeps the document valid UTF-8 whatever the image holds.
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

// One colour per kind, handed out along the bar: a kind met for the first time takes a colour
// no kind has yet, or, once all are taken, one its left neighbour has not.
class KindColours {
public:
    explicit KindColours(const ImageView& image) {
        std::vector<const MemberView*> ordered;
        for (const MemberView& m : image.members) ordered.push_back(&m);
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const MemberView* a, const MemberView* b) { return a->offset < b->offset; });
        std::string left;
        for (const MemberView* m : ordered) left = assign(*m, left);
    }

    std::string of(const MemberView& m) const {
        if (m.role == MemberRole::system_bios) return kSystemFill;
        const auto found = m.kind ? colours_.find(m.kind) : colours_.end();
        return found != colours_.end() ? found->second : kUnknownKindFill;
    }

private:
    std::string assign(const MemberView& m, const std::string& left) {
        if (m.role == MemberRole::system_bios || !m.kind || colours_.count(m.kind)) return of(m);
        const auto taken = [&](const char* colour) {
            return std::any_of(colours_.begin(), colours_.end(), [&](const auto& kc) { return kc.second == colour; });
        };
        const auto fresh = std::find_if(kPalette.begin(), kPalette.end(), [&](const char* c) { return !taken(c); });
        const auto unlike_left = std::find_if(kPalette.begin(), kPalette.end(), [&](const char* c) { return c != left; });
        return colours_[m.kind] = fresh != kPalette.end() ? *fresh : *unlike_left;
    }

    std::map<std::string, std::string> colours_;
};

class Svg {
public:
    explicit Svg(std::size_t file_size) : scale_(kBarWidth / static_cast<double>(file_size ? file_size : 1)) {}

    double x_of(std::uint64_t offset) const { return kLeft + static_cast<double>(offset) * scale_; }
    double width_of(std::uint64_t length) const { return static_cast<double>(length) * scale_; }

    void add(const char* format, ...) __attribute__((format(PAKEX_PRINTF_FORMAT, 2, 3))) {
        va_list list;
        va_start(list, format);
        text_ += formatted_list(format, list);
        va_end(list);
        text_ += '\n';
    }
    void raw(const std::string& line) { text_ += line + '\n'; }
    const std::string& text() const { return text_; }

private:
    double scale_;
    std::string text_;
};

// Labels of what is too narrow to be labelled on the bar, each on a line from the box down to
// a row below the bar: the first row where it does not run into the label before it.
class Callouts {
public:
    double add(Svg& svg, double x, const std::string& label) {
        const double width = static_cast<double>(label.size()) * kCharWidth;
        // A label that would run off the picture's right edge ends at its line instead.
        const bool leftwards = x + 2 + width > kLeft * 2 + kBarWidth;
        const double from = leftwards ? x - 2 - width : x, to = leftwards ? x : x + 2 + width;
        std::size_t row = 0;
        while (row < rows_.size() && !fits(rows_[row], from, to)) ++row;
        if (row == rows_.size()) rows_.emplace_back();
        rows_[row].push_back({from - 4, to + 4});
        const double y = kCalloutTop + kCalloutRow * static_cast<double>(row);
        svg.add("<polyline class=\"callout\" points=\"%.3f,%.1f %.3f,%.1f\" stroke=\"#555555\" stroke-width=\"0.6\" "
                "fill=\"none\"/>",
                x, kBarBottom, x, y - 9);
        svg.add("<text class=\"callout-label\" x=\"%.3f\" y=\"%.1f\"%s>%s</text>", leftwards ? x - 2 : x + 2, y,
                leftwards ? " text-anchor=\"end\"" : "", escaped(label).c_str());
        return y;
    }
    double bottom() const { return kCalloutTop + kCalloutRow * static_cast<double>(rows_.size()); }

private:
    struct Span {
        double from, to;
    };
    static bool fits(const std::vector<Span>& row, double from, double to) {
        return std::none_of(row.begin(), row.end(), [&](const Span& s) { return from < s.to && s.from < to; });
    }
    std::vector<std::vector<Span>> rows_;
};

// A region of the file drawn as a box on the bar: offset and length in bytes.
void region(Svg& svg, const char* css, std::uint32_t offset, std::uint32_t length, const char* fill, double top,
            double height, const std::string& label) {
    svg.add("<rect class=\"%s\" data-offset=\"%u\" data-length=\"%u\" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" "
            "height=\"%.1f\" fill=\"%s\"><title>%s</title></rect>",
            css, offset, length, svg.x_of(offset), top, svg.width_of(length), height, fill, escaped(label).c_str());
}

// A part of the boot block: drawn over the bar, labelled on it when wide enough, else by a call-out.
void boot_block_part(Svg& svg, Callouts& callouts, const char* css, std::uint32_t offset, std::uint32_t length,
                     const char* fill, const std::string& label) {
    region(svg, css, offset, length, fill, kBarTop + kBarHeight / 2, kBarHeight / 2, label);
    callouts.add(svg, svg.x_of(offset) + svg.width_of(length) / 2, label);
}

std::string box_label(const MemberView& m) {
    return std::to_string(m.index) + " " + (m.kind ? m.kind : m.item) + " " + printable_name(m.name);
}

void draw_member(Svg& svg, Callouts& callouts, const MemberView& m, const std::string& colour, bool damaged) {
    const std::string label = box_label(m);
    const double x = svg.x_of(m.offset), w = svg.width_of(m.footprint);
    svg.add("<rect class=\"member%s\" data-index=\"%d\" data-offset=\"%u\" data-footprint=\"%u\" x=\"%.3f\" y=\"%.1f\" "
            "width=\"%.3f\" height=\"%.1f\" fill=\"%s\" stroke=\"%s\" stroke-width=\"%s\"><title>%s, %05Xh, %u bytes%s"
            "</title></rect>",
            damaged ? " damaged" : "", m.index, m.offset, m.footprint, x, kBarTop, w, kBarHeight, colour.c_str(),
            damaged ? "#d00000" : "#333333", damaged ? "2" : "0.5", escaped(label).c_str(), m.offset, m.footprint,
            damaged ? ", DAMAGED" : "");
    if (damaged)
        svg.add("<rect class=\"damage\" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" height=\"%.1f\" fill=\"url(#damaged)\"/>", x,
                kBarTop, w, kBarHeight);
    if (w < kNarrowest) {
        callouts.add(svg, x + w / 2, label);
        return;
    }
    const double label_width = static_cast<double>(label.size()) * kCharWidth;
    if (w >= label_width + 8) {
        svg.add("<text class=\"label\" x=\"%.3f\" y=\"%.1f\">%s</text>", x + 4, kBarTop + 46, escaped(label).c_str());
        return;
    }
    // The label runs up the box; what runs past the box's height is cut, and the legend names
    // the member in full.
    const std::string shown = label.substr(0, static_cast<std::size_t>((kBarHeight - 12) / kCharWidth));
    const double cx = x + w / 2 + 4;
    svg.add("<text class=\"label\" x=\"%.3f\" y=\"%.1f\" transform=\"rotate(-90 %.3f %.1f)\">%s</text>", cx,
            kBarBottom - 6, cx, kBarBottom - 6, escaped(shown).c_str());
}

void draw_layout(Svg& svg, const ImageView& image) {
    const std::size_t size = static_cast<std::size_t>(image.file_size());
    region(svg, "file", 0, static_cast<std::uint32_t>(size), kFileFill, kBarTop, kBarHeight, "the whole file");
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
            region(svg, "boot-block", boot, static_cast<std::uint32_t>(size - boot), kBootBlockFill, kBarTop, kBarHeight,
                   "boot block");
            svg.add("<text x=\"%.3f\" y=\"%.1f\">boot block %05Xh-%05zXh</text>", svg.x_of(boot) + 2, kBarBottom + 16,
                    boot, size);
        }
    }
    region(svg, "area", image.area_start, image.area_end - image.area_start, "url(#free)", kBarTop, kBarHeight,
           "compressed area");
    svg.add("<text x=\"%.3f\" y=\"%.1f\">compressed area %05Xh-%05Xh</text>", svg.x_of(image.area_start) + 2,
            kBarBottom + 16, image.area_start, image.area_end);
}

void draw_boot_block(Svg& svg, Callouts& callouts, const ImageView& image) {
    const std::size_t size = image.bytes().size();
    if (image.state.checksum_page && *image.state.checksum_page + 0x1000u <= size)
        boot_block_part(svg, callouts, "decompression-code", *image.state.checksum_page, 0x1000, kDecompressionFill,
                        formatted("decompression code %05Xh", *image.state.checksum_page));
    if (image.marks.record)
        boot_block_part(svg, callouts, "record", *image.marks.record, 32, kRecordFill,
                        formatted("*BBSS* record %05Xh", *image.marks.record));
    for (const MicrocodeEntry& e : image.microcode) {
        if (!e.in_boot_block) continue;
        boot_block_part(svg, callouts, e.update.sound ? "boot-microcode" : "boot-microcode damaged", e.offset,
                        microcode::kBlockSize, kMicrocodeFill,
                        formatted("microcode %05Xh cpuid %08X%s", e.offset, e.update.header.signature,
                                  e.update.sound ? "" : " DAMAGED"));
    }
}

void draw_checksum(Svg& svg, const ImageView& image) {
    if (!image.checksum) return;
    const double x = svg.x_of(image.checksum->offset);
    const bool ok = image.checksum->stored == image.checksum->computed;
    svg.add("<line class=\"checksum\" data-offset=\"%u\" x1=\"%.3f\" x2=\"%.3f\" y1=\"%.1f\" y2=\"%.1f\" "
            "stroke=\"%s\" stroke-width=\"2\"/>",
            image.checksum->offset, x, x, kBarTop - 6, kBarBottom + 26, ok ? "#1b5e20" : "#d00000");
    svg.add("<text x=\"%.3f\" y=\"%.1f\" text-anchor=\"end\"%s>checksum %05Xh %s</text>", x + 4, kBarBottom + 38,
            ok ? "" : " class=\"damaged-text\"", image.checksum->offset, ok ? "ok" : "WRONG");
}

void legend_swatch(Svg& svg, double y, const char* fill, const std::string& text, bool damaged = false) {
    svg.add("<rect class=\"swatch\" x=\"%.0f\" y=\"%.1f\" width=\"12\" height=\"12\" fill=\"%s\" stroke=\"#333333\" "
            "stroke-width=\"0.5\"/>",
            kLeft, y - 10, fill);
    svg.add("<text x=\"%.0f\" y=\"%.1f\"%s>%s</text>", kLeft + 18, y, damaged ? " class=\"damaged-text\"" : "",
            escaped(text).c_str());
}

// The regions first, so that every fill on the bar is named; then every member.
double draw_legend(Svg& svg, const ImageView& image, const KindColours& colours, double y) {
    const struct {
        const char* fill;
        const char* text;
    } regions[] = {
        {kFileFill, "file bytes outside the compressed area"},
        {"url(#free)", "free space of the compressed area"},
        {"url(#damaged)", "damaged: a member that does not decode to its CRC, or with another problem"},
        {kBootBlockFill, "boot block"},
        {kDecompressionFill, "decompression code (its 4 KB page ends with the checksum bytes)"},
        {kRecordFill, "*BBSS* boot-block record"},
        {kMicrocodeFill, "boot-block microcode update"},
        {kSystemFill, "system BIOS"},
        {kUnknownKindFill, "member of a type word no kind has"},
    };
    for (const auto& r : regions) {
        legend_swatch(svg, y, r.fill, r.text);
        y += kLegendRow;
    }
    y += kLegendRow / 2;
    for (const MemberView& m : image.members) {
        const bool damaged = !member_problems(m, image).empty();
        legend_swatch(svg, y, colours.of(m).c_str(),
                      formatted("%2d  %-8s  %s  at %05Xh, %u bytes%s", m.index, m.kind ? m.kind : m.item.c_str(),
                                (m.name.empty() ? m.item : printable_name(m.name)).c_str(), m.offset, m.footprint,
                                damaged ? "  DAMAGED" : ""),
                      damaged);
        y += kLegendRow;
    }
    return y;
}

}  // namespace

std::string map_svg(const ImageView& image) {
    const std::size_t size = static_cast<std::size_t>(image.file_size());
    Svg body(size);
    Callouts callouts;
    const KindColours colours(image);
    body.add("<text class=\"title\" x=\"%.0f\" y=\"24\">%s: %s image, %zu bytes</text>", kLeft,
             escaped(image.path).c_str(), layout_name(image.layout), size);
    draw_layout(body, image);
    for (const MemberView& m : image.members) draw_member(body, callouts, m, colours.of(m), !member_problems(m, image).empty());
    if (image.refused) draw_member(body, callouts, *image.refused, kUnknownKindFill, true);
    if (!image.chain_damaged() && image.chain_end_offset < image.area_end) {
        const std::uint32_t free_start = image.chain_end_offset;
        region(body, "free", free_start, image.area_end - free_start, "url(#free)", kBarTop, kBarHeight, "free space");
        body.add("<text x=\"%.3f\" y=\"%.1f\">free %d bytes</text>", body.x_of(free_start) + 3, kBarTop + 28,
                 image.space.remaining);
    }
    draw_boot_block(body, callouts, image);
    draw_checksum(body, image);
    const double height = draw_legend(body, image, colours, std::max(callouts.bottom(), kCalloutTop) + 12) + 10;

    Svg svg(size);
    svg.add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">",
            kLeft * 2 + kBarWidth, height, kLeft * 2 + kBarWidth, height);
    svg.raw("<style>text{font-family:sans-serif;font-size:11px;fill:#222}.title{font-size:15px;font-weight:bold}"
            ".label,.callout-label{font-size:10px}.damaged-text{fill:#d00000;font-weight:bold}</style>");
    svg.raw("<defs><pattern id=\"free\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\">"
            "<rect width=\"8\" height=\"8\" fill=\"#f4f4f4\"/><path d=\"M0,8 L8,0\" stroke=\"#b0b0b0\"/></pattern>"
            "<pattern id=\"damaged\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
            "<path d=\"M0,0 L6,6 M6,0 L0,6\" stroke=\"#d00000\"/></pattern></defs>");
    return svg.text() + body.text() + "</svg>\n";
}

}  // namespace pakex::reports
