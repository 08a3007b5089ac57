// pakex-image microcode IMAGE [list]
// pakex-image microcode IMAGE add [--force] UPDATE...
// pakex-image microcode IMAGE remove CPUID[:FLAGS]
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "image_tool/commands.h"
#include "image_tool/cpucode_edit.h"
#include "image_tool/image_reader.h"
#include "image_tool/json_report.h"
#include "image_tool/problems.h"
#include "pakex/image_facts.h"
#include "pakex/load_address.h"
#include "pakex/files.h"
#include "pakex/microcode_update.h"

namespace pakex::image_tool {

namespace {

namespace mc = microcode;

std::vector<const MemberView*> microcode_members(const ImageView& image) {
    std::vector<const MemberView*> found;
    for (const MemberView& m : image.members) {
        if (m.role == MemberRole::module && m.type_word == kMicrocodeType) found.push_back(&m);
    }
    return found;
}

std::string decode_failure(const MemberView& m) {
    if (m.too_large) return "its original size is too large";
    if (!m.decode_error().empty()) return m.decode_error();
    return "it does not decode";
}

void print_heading(std::FILE* out) {
    std::fprintf(out, "%-10s  %7s  %-7s  %-8s  %-8s  %-5s  %-10s  %-8s  %s\n", "Where", "Offset", "Package", "Revision",
                 "CPUID", "Flags", "Date", "State", "Size");
}

void print_entry(std::FILE* out, const MicrocodeEntry& e) {
    const char* where = e.in_boot_block ? "boot block" : "module";
    const std::string offset = microcode_offset_text(e);
    const mc::Listed& l = e.update;
    if (!l.is_update) {
        std::fprintf(out, "%-10s  %7s  BAD: %s\n", where, offset.c_str(), l.problem.c_str());
        return;
    }
    const mc::Header& h = l.header;
    char flags[16];
    std::snprintf(flags, sizeof flags, "%02Xh", h.processor_flags);
    std::fprintf(out, "%-10s  %7s  %-7s  %08X  %08X  %-5s  %-10s  %-8s  %u\n", where, offset.c_str(),
                 mc::package_name(h.processor_flags), h.revision, h.signature, flags, mc::date_text(h.date).c_str(),
                 l.sound ? "ok" : "BAD", h.total_size);
    if (!l.sound) std::fprintf(out, "%-10s  %7s  %s\n", "", "", l.problem.c_str());
    // The extended signatures of a sound update serve further processors.
    for (std::size_t i = 1; i < l.signatures.size(); ++i) {
        std::snprintf(flags, sizeof flags, "%02Xh", l.signatures[i].processor_flags);
        std::fprintf(out, "%-10s  %7s  %-7s  %8s  %08X  %s\n", "", "", "also", "", l.signatures[i].signature, flags);
    }
}

int list_updates(const ImageView& image, bool as_json, ToolIo& io) {
    int status = kStatusOk;
    const auto members = microcode_members(image);
    for (const MemberView* m : members) {
        if (!m->decode.decoded() || m->too_large) {
            complain(io, "the microcode module (member %d) cannot be decoded: %s", m->index, decode_failure(*m).c_str());
            status = kStatusFound;
        }
    }
    if (as_json) {
        std::fputs(json_document(microcode_document(image)).c_str(), io.out);
        return status;
    }
    if (members.empty()) std::fprintf(io.out, "%s: no microcode module\n", image.path.c_str());
    print_heading(io.out);
    for (const MicrocodeEntry& e : image.microcode) print_entry(io.out, e);
    return status;
}

struct Target {
    std::uint32_t signature = 0;
    std::optional<std::uint32_t> flags;
};
std::optional<Target> parse_target(const std::string& text) {
    Target t;
    const std::size_t colon = text.find(':');
    const std::optional<std::uint32_t> signature = hex_number(std::string_view(text).substr(0, colon));
    if (!signature) return std::nullopt;
    t.signature = *signature;
    if (colon != std::string::npos) {
        const std::optional<std::uint32_t> flags = hex_number(std::string_view(text).substr(colon + 1));
        if (!flags) return std::nullopt;
        t.flags = flags;
    }
    return t;
}

std::string describe(const mc::Header& h) {
    char text[64];
    std::snprintf(text, sizeof text, "CPUID %08X flags %02X revision %08X", h.signature, h.processor_flags, h.revision);
    return text;
}

// The module's updates as they stand; false after a message when they cannot be had whole.
bool current_updates(const ImageView& image, ToolIo& io, std::vector<mc::Update>& updates) {
    for (const MemberView* m : microcode_members(image)) {
        if (!m->decode.decoded() || m->too_large) {
            complain(io, "the microcode module (member %d) of %s cannot be decoded: %s; nothing changed", m->index,
                     image.path.c_str(), decode_failure(*m).c_str());
            return false;
        }
        const mc::ParsedFile parsed = mc::parse_module_content(m->decode.data.data(), m->decode.data.size());
        if (!parsed.error.empty()) {
            complain(io, "%s (member %d of %s); nothing changed. Release it with \"pakex %s /cpucode release\" first",
                     parsed.error.c_str(), m->index, image.path.c_str(), image.path.c_str());
            return false;
        }
        updates.insert(updates.end(), parsed.updates.begin(), parsed.updates.end());
    }
    return true;
}

// Writes the module; `notes` tell what changed, printed once it has.
int write_module(const ImageView& image, const std::vector<mc::Update>& updates, const std::string& notes, ToolIo& io) {
    std::optional<std::vector<std::uint8_t>> content;
    if (!updates.empty()) content = mc::module_content(updates);
    // The boot block's updates are never written; a compressed area that reaches over them
    // would move or overwrite them when the module changes.
    auto boot_block_stays = [&image](const std::vector<std::uint8_t>& rehearsed) -> std::string {
        for (const MicrocodeEntry& e : image.microcode) {
            if (!e.in_boot_block) continue;
            const auto begin = static_cast<std::ptrdiff_t>(e.offset);
            const auto end = begin + static_cast<std::ptrdiff_t>(mc::kLegacyTotalSize);
            if (!std::equal(image.bytes().begin() + begin, image.bytes().begin() + end, rehearsed.begin() + begin)) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "CAUTION: the boot block's microcode update at %05Xh lies inside the compressed area of %s "
                              "and the edit would move or overwrite it",
                              e.offset, image.path.c_str());
                return text;
            }
        }
        return "";
    };
    const std::vector<std::uint8_t> bytes(image.bytes().begin(), image.bytes().end());
    const ModuleEdit edit = put_microcode_module(image.path, content, bytes, boot_block_stays);
    if (!edit.messages.empty()) std::fprintf(io.err, "%s\n", edit.messages.c_str());
    if (!edit.written) {
        complain(io, "%s is left unchanged", image.path.c_str());
        return kStatusFound;
    }
    std::fputs(notes.c_str(), io.out);
    return kStatusOk;
}

int add_updates(const ImageView& image, const std::vector<std::string>& files, bool force, ToolIo& io) {
    std::vector<mc::Update> added;
    for (const std::string& file : files) {
        std::string why;
        const auto bytes = platform::read_regular_file(file, &why);
        if (!bytes) {
            complain(io, "Can't read %s (%s); nothing changed", file.c_str(), why.c_str());
            return kStatusError;
        }
        mc::ParsedFile parsed = mc::parse_update_file(bytes->data(), bytes->size(), file);
        if (!parsed.error.empty()) {
            complain(io, "%s; nothing changed", parsed.error.c_str());
            return kStatusFound;
        }
        added.insert(added.end(), parsed.updates.begin(), parsed.updates.end());
    }
    std::vector<mc::Update> updates;
    if (!current_updates(image, io, updates)) return kStatusFound;

    bool changed = false;
    std::string notes;
    char line[200];
    for (const mc::MergeNote& note : mc::merge_updates(updates, added, force)) {
        const std::string what = describe(note.added);
        switch (note.action) {
            case mc::MergeAction::appended:
                std::snprintf(line, sizeof line, "added    %s\n", what.c_str());
                notes += line;
                changed = true;
                break;
            case mc::MergeAction::replaced:
            case mc::MergeAction::forced:
                for (const mc::Header& old : note.others) {
                    std::snprintf(line, sizeof line, "replaced %s by revision %08X%s\n", describe(old).c_str(),
                                  note.added.revision, note.action == mc::MergeAction::forced ? " (--force)" : "");
                    notes += line;
                }
                changed = true;
                break;
            case mc::MergeAction::kept:
                for (const mc::Header& old : note.others) {
                    std::snprintf(line, sizeof line, "kept     %s: it is not older than revision %08X (--force replaces it)\n",
                                  describe(old).c_str(), note.added.revision);
                    notes += line;
                }
                break;
        }
    }
    if (!changed) {
        std::fprintf(io.out, "%s%s is left unchanged: no update was added\n", notes.c_str(), image.path.c_str());
        return kStatusOk;
    }
    return write_module(image, updates, notes, io);
}

int remove_target(const ImageView& image, const std::string& text, ToolIo& io) {
    const auto target = parse_target(text);
    if (!target) {
        complain(io, "microcode: %s is no CPUID[:FLAGS] in hexadecimal", text.c_str());
        return kStatusError;
    }
    std::vector<mc::Update> updates;
    if (!current_updates(image, io, updates)) return kStatusFound;
    const std::vector<mc::Header> removed = mc::remove_updates(updates, target->signature, target->flags);
    if (removed.empty()) {
        complain(io, "the microcode module of %s holds no update for %s; nothing changed", image.path.c_str(), text.c_str());
        return kStatusFound;
    }
    std::string notes;
    for (const mc::Header& h : removed) notes += "removed  " + describe(h) + "\n";
    if (updates.empty()) notes += "no update is left: the microcode module is released\n";
    return write_module(image, updates, notes, io);
}

}  // namespace

int microcode_command(const std::vector<std::string>& args, ToolIo& io) {
    static constexpr std::array<std::string_view, 2> kOptions{"--force", "--json"};
    CommandLine line;
    if (!parse_command_line(args, kOptions, 1, SIZE_MAX, "microcode", io, line)) return kStatusError;
    const std::vector<std::string>& ops = line.operands;
    const std::string action = ops.size() > 1 ? ops[1] : "list";
    const bool well_formed = (action == "list" && ops.size() <= 2) || (action == "add" && ops.size() >= 3) ||
                             (action == "remove" && ops.size() == 3);
    if (!well_formed || (line.has("--force") && action != "add") || (line.has("--json") && action != "list")) {
        complain(io, "microcode: expected IMAGE [list] [--json], IMAGE add [--force] UPDATE... or IMAGE remove "
                     "CPUID[:FLAGS]");
        return kStatusError;
    }
    const std::unique_ptr<ImageView> image = read_image(ops[0], io);
    if (!image) return kStatusError;
    if (action == "list") return list_updates(*image, line.has("--json"), io);
    if (action == "add")
        return add_updates(*image, std::vector<std::string>(ops.begin() + 2, ops.end()), line.has("--force"), io);
    return remove_target(*image, ops[2], io);
}

}  // namespace pakex::image_tool
