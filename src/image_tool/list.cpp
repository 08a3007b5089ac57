// pakex-image list [--json] IMAGE
#include <array>
#include <cstdio>

#include "commands.h"
#include "pakex/reports/image_view.h"
#include "pakex/reports/json.h"
#include "pakex/reports/problems.h"
#include "pakex/image_facts.h"

namespace pakex::image_tool {

namespace {

const char* crc_state(const MemberView& m) {
    if (!m.is_member()) return "-";
    if (m.too_large || !m.decode.decoded()) return "undecodable";
    return m.decode.crc_ok() ? "ok" : "BAD";
}

void print_layout(std::FILE* out, const ImageView& image) {
    std::fprintf(out, "%s: %s image, %llu bytes\n", image.path.c_str(), layout_name(image.layout),
                 static_cast<unsigned long long>(image.file_size()));
    std::fprintf(out, "  compressed area  %05Xh-%05Xh, window%s", image.area_start, image.area_end,
                 image.windows.size() > 1 ? "s" : "");
    for (const WindowView& w : image.windows) std::fprintf(out, " %05Xh", w.offset);
    std::fprintf(out, "\n");
    if (image.checksum)
        std::fprintf(out, "  checksum         %05Xh: stored %02Xh, computed %02Xh (%s)\n", image.checksum->offset,
                     image.checksum->stored, image.checksum->computed,
                     image.checksum->stored == image.checksum->computed ? "ok" : "wrong");
    else
        std::fprintf(out, "  checksum         none (no boot-block record)\n");
    if (image.chain_damaged())
        std::fprintf(out, "  free space       unknown: the chain is damaged at %05Xh\n", image.chain_end_offset);
    else
        std::fprintf(out, "  free space       %d bytes (%.2fK)\n", image.space.remaining,
                     static_cast<double>(image.space.remaining) / 1024.0);
    std::fprintf(out, "  chain ends       %s at %05Xh\n\n", chain_end_name(image.chain_end), image.chain_end_offset);
}

void print_members(std::FILE* out, const ImageView& image) {
    std::fprintf(out, "%3s  %-8s %-4s  %-9s  %-6s  %-6s  %10s  %10s  %-11s  %s\n", "No.", "Kind", "Type", "Load", "Offset",
                 "Method", "Compressed", "Original", "CRC", "Name");
    for (const MemberView& m : image.members) {
        const char* kind = m.kind ? m.kind : (m.role == MemberRole::system_bios ? "System" : "-");
        if (m.is_member()) {
            std::fprintf(out, "%3d  %-8s %04X  %04X:%04X  %05Xh  %-6s  %10u  %10u  %-11s  %s\n", m.index, kind, m.type_word,
                         m.type_word, m.load_offset, m.offset, printable_name(m.method).c_str(), m.shown_compressed,
                         m.shown_original, crc_state(m), printable_name(m.name).c_str());
        } else {
            std::fprintf(out, "%3d  %-8s %-4s  %-9s  %05Xh  %-6s  %10u  %10u  %-11s  %s\n", m.index, kind, "-", "-",
                         m.offset, "raw", m.shown_compressed, m.shown_original, crc_state(m), m.item.c_str());
        }
    }
}

void print_microcode(std::FILE* out, const ImageView& image) {
    if (image.microcode.empty()) return;
    std::fprintf(out, "\nMicrocode updates:\n");
    for (const MicrocodeEntry& e : image.microcode) {
        const microcode::Header& h = e.update.header;
        const std::string state = e.update.sound ? "sound" : "DAMAGED: " + e.update.problem;
        std::fprintf(out, "  %-18s %-5s  revision %08Xh  cpuid %08Xh  flags %02Xh  %s  %s\n",
                     microcode_place(e).c_str(), microcode::package_name(h.processor_flags), h.revision, h.signature,
                     h.processor_flags, microcode::date_text(h.date).c_str(), state.c_str());
    }
}

}  // namespace

int list_command(const std::vector<std::string>& args, ToolIo& io) {
    static constexpr std::array<std::string_view, 1> kOptions{"--json"};
    CommandLine line;
    if (!parse_command_line(args, kOptions, 1, 1, "list", io, line)) return kStatusError;
    const std::unique_ptr<ImageView> image = read_image(line.operands[0], io);
    if (!image) return kStatusError;
    if (line.has("--json")) {
        std::fputs(json_document(image_json(*image)).c_str(), io.out);
    } else {
        print_layout(io.out, *image);
        print_members(io.out, *image);
        print_microcode(io.out, *image);
    }
    return kStatusOk;
}

}  // namespace pakex::image_tool
