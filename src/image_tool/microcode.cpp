// pakex-image microcode IMAGE [list]
// pakex-image microcode IMAGE add [--force] UPDATE...
// pakex-image microcode IMAGE remove CPUID[:FLAGS]
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "pakex/formatted.h"
#include "image_edit.h"
#include "pakex/reports/image_view.h"
#include "pakex/reports/json.h"
#include "pakex/edit.h"
#include "pakex/kind_table.h"
#include "pakex/reports/problems.h"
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

// The notes of what an add did to the module's updates.
std::vector<std::string> merge_notes(const edit::MicrocodeChange& change) {
    std::vector<std::string> notes;
    for (const mc::MergeNote& note : change.merged) {
        switch (note.action) {
            case mc::MergeAction::appended: notes.push_back("added    " + describe(note.added)); break;
            case mc::MergeAction::replaced:
            case mc::MergeAction::forced:
                for (const mc::Header& old : note.others)
                    notes.push_back(formatted("replaced %s by revision %08X%s", describe(old).c_str(), note.added.revision,
                                              note.action == mc::MergeAction::forced ? " (--force)" : ""));
                break;
            case mc::MergeAction::kept:
                for (const mc::Header& old : note.others)
                    notes.push_back(formatted("kept     %s: it is not older than revision %08X (--force replaces it)",
                                              describe(old).c_str(), note.added.revision));
                break;
        }
    }
    for (const mc::Header& h : change.removed) notes.push_back("removed  " + describe(h));
    if (change.released) notes.push_back("no update is left: the microcode module is released");
    return notes;
}

// Says what became of the edit and writes the image where the options ask.
int finish_microcode_edit(ImageEdit& run, const edit::EditOutcome& outcome, const edit::MicrocodeChange& change,
                          const EditOptions& options, const std::string& target, ToolIo& io) {
    if (!outcome.done())
        return run.refuse(edit::refusal_name(outcome.refusal), microcode_refusal_text(outcome, run.path(), target), io);
    const std::vector<std::string> notes = merge_notes(change);
    if (change.changed) {
        for (const std::string& note : notes) run.note(note);
        return run.finish(outcome, io);
    }
    if (options.json) {
        nlohmann::ordered_json doc;
        doc["command"] = "microcode";
        doc["image"] = run.path();
        doc["done"] = true;
        doc["changed"] = false;
        doc["notes"] = notes;
        std::fputs(json_document(doc).c_str(), io.out);
        return kStatusOk;
    }
    for (const std::string& note : notes) std::fprintf(io.out, "%s\n", note.c_str());
    std::fprintf(io.out, "%s is left unchanged: no update was added\n", run.path().c_str());
    return kStatusOk;
}

int add_updates(const std::string& path, const std::vector<std::string>& files, bool force, const EditOptions& options,
                ToolIo& io) {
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
    const std::unique_ptr<ImageEdit> run = ImageEdit::open(path, options, "microcode", io);
    if (!run) return kStatusError;
    edit::MicrocodeChange change;
    const edit::EditOutcome outcome = run->session().add_microcode(added, force, change);
    return finish_microcode_edit(*run, outcome, change, options, "", io);
}

int remove_target(const std::string& path, const std::string& text, const EditOptions& options, ToolIo& io) {
    const auto target = parse_target(text);
    if (!target) {
        complain(io, "microcode: %s is no CPUID[:FLAGS] in hexadecimal", text.c_str());
        return kStatusError;
    }
    const std::unique_ptr<ImageEdit> run = ImageEdit::open(path, options, "microcode", io);
    if (!run) return kStatusError;
    edit::MicrocodeChange change;
    const edit::EditOutcome outcome = run->session().remove_microcode(target->signature, target->flags, change);
    return finish_microcode_edit(*run, outcome, change, options, text, io);
}

}  // namespace


int microcode_command(const std::vector<std::string>& args, ToolIo& io) {
    static constexpr std::array<std::string_view, 3> kOptions{"--force", kJsonOption, kDryRunOption};
    static constexpr std::array<std::string_view, 1> kValued{kOutputOption};
    CommandLine line;
    if (!parse_command_line(args, kOptions, kValued, 1, SIZE_MAX, "microcode", io, line)) return kStatusError;
    const std::vector<std::string>& ops = line.operands;
    const std::string action = ops.size() > 1 ? ops[1] : "list";
    const bool edits = action == "add" || action == "remove";
    const bool well_formed = (action == "list" && ops.size() <= 2) || (action == "add" && ops.size() >= 3) ||
                             (action == "remove" && ops.size() == 3);
    const bool edit_options = line.has(kDryRunOption) || line.value(kOutputOption);
    if (!well_formed || (line.has("--force") && action != "add") || (edit_options && !edits)) {
        complain(io, "microcode: expected IMAGE [list] [--json], IMAGE add [--force] UPDATE... or IMAGE remove "
                     "CPUID[:FLAGS], an edit with [-o OUT] [--dry-run] [--json]");
        return kStatusError;
    }
    const EditOptions options = edit_options_of(line);
    if (action == "add")
        return add_updates(ops[0], std::vector<std::string>(ops.begin() + 2, ops.end()), line.has("--force"), options, io);
    if (action == "remove") return remove_target(ops[0], ops[2], options, io);
    const std::unique_ptr<ImageView> image = read_image(ops[0], io);
    if (!image) return kStatusError;
    return list_updates(*image, line.has(kJsonOption), io);
}

}  // namespace pakex::image_tool
