// pakex-image add IMAGE KIND FILE [--address SEG:OFF]
// pakex-image release IMAGE (KIND | --index N)
// pakex-image extract IMAGE (KIND | --index N) OUT
// pakex-image kbc IMAGE FILE
// each edit with [-o OUT] [--dry-run] [--json]
#include <array>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "pakex/formatted.h"
#include "image_edit.h"
#include "pakex/reports/json.h"
#include "pakex/edit.h"
#include "pakex/image_facts.h"
#include "pakex/files.h"
#include "pakex/kind_table.h"
#include "pakex/member_header.h"
#include "pakex/output_file.h"

namespace pakex::image_tool {

namespace {

constexpr std::array<std::string_view, 2> kEditFlags{kDryRunOption, kJsonOption};
constexpr std::array<std::string_view, 3> kAddFlags{kDryRunOption, kJsonOption, "--best"};

// An input a module is made of is no longer than the largest module; a little more shows that a
// file is longer.
constexpr std::size_t kLargestInput = member::kLargestModule + 1;

// The placement an address given to an ISA ROM or an "other" module asks for; false after a
// message.
bool take_address(edit::AddRequest& request, const std::string& address, ToolIo& io) {
    if (edit::take_address(request, address)) return true;
    complain(io, "add: %s is no load address SEG:OFF in hexadecimal", address.c_str());
    return false;
}

// The member a release or an extract names: by its kind (the only one of its series), or by its
// index in the listing.
std::optional<edit::FoundMember> named_member(ImageEdit& run, const CommandLine& line, const std::string& command,
                                             edit::EditOutcome& outcome, ToolIo& io, bool& usage_error) {
    const std::optional<std::string> index = line.value("--index");
    if (!index) {
        const std::optional<std::uint8_t> code = kind_operand(line.operands[1], command, io);
        if (!code) {
            usage_error = true;
            return std::nullopt;
        }
        return run.session().find_kind(*code, std::nullopt, outcome);
    }
    char* end = nullptr;
    const long row = std::strtol(index->c_str(), &end, 10);
    if (index->empty() || *end != '\0' || row < 1) {
        complain(io, "%s: --index takes the index of a module as pakex-image list shows it (1, 2, ...)", command.c_str());
        usage_error = true;
        return std::nullopt;
    }
    return run.session().find_row(static_cast<int>(row), outcome);
}

}  // namespace

int add_command(const std::vector<std::string>& args, ToolIo& io) {
    static constexpr std::array<std::string_view, 2> kValued{kOutputOption, "--address"};
    CommandLine line;
    if (!parse_command_line(args, kAddFlags, kValued, 3, 3, "add", io, line)) return kStatusError;
    const std::optional<std::uint8_t> code = kind_operand(line.operands[1], "add", io);
    if (!code) return kStatusError;
    const std::optional<std::string> address = line.value("--address");
    const edit::AddressUse use = edit::address_use(*code);
    if (use == edit::AddressUse::required && !address) {
        complain(io, "add: a module of kind other needs its --address SEG:OFF");
        return kStatusError;
    }
    if (address && use == edit::AddressUse::none) {
        complain(io, "add: only isa and other modules take an --address");
        return kStatusError;
    }
    const std::string& file = line.operands[2];
    const std::optional<std::vector<std::uint8_t>> content = read_input(file, kLargestInput, io);
    if (!content) return kStatusError;
    edit::AddRequest request;
    request.kind = *code;
    request.name = file;
    if (line.has("--best")) request.packing = lzh::Packing::best;
    if (address && !take_address(request, *address, io)) return kStatusError;

    const std::unique_ptr<ImageEdit> run = ImageEdit::open(line.operands[0], edit_options_of(line), "add", io);
    if (!run) return kStatusError;
    edit::MemorySource source(*content);
    request.source = &source;
    edit::QuietEvents quiet;
    return run->finish(run->session().add(request, quiet), io);
}

int kbc_command(const std::vector<std::string>& args, ToolIo& io) {
    static constexpr std::array<std::string_view, 1> kValued{kOutputOption};
    CommandLine line;
    if (!parse_command_line(args, kEditFlags, kValued, 2, 2, "kbc", io, line)) return kStatusError;
    const std::optional<std::vector<std::uint8_t>> content = read_input(line.operands[1], kLargestInput, io);
    if (!content) return kStatusError;
    const std::unique_ptr<ImageEdit> run = ImageEdit::open(line.operands[0], edit_options_of(line), "kbc", io);
    if (!run) return kStatusError;
    edit::AddRequest request;
    request.kind = kKbc;
    request.name = line.operands[1];
    edit::MemorySource source(*content);
    request.source = &source;
    edit::QuietEvents quiet;
    return run->finish(run->session().add(request, quiet), io);
}

int release_command(const std::vector<std::string>& args, ToolIo& io) {
    static constexpr std::array<std::string_view, 2> kValued{kOutputOption, "--index"};
    CommandLine line;
    if (!parse_command_line(args, kEditFlags, kValued, 1, 2, "release", io, line)) return kStatusError;
    if ((line.operands.size() == 2) == line.value("--index").has_value()) {
        complain(io, "release: give a KIND or --index N");
        return kStatusError;
    }
    const std::unique_ptr<ImageEdit> run = ImageEdit::open(line.operands[0], edit_options_of(line), "release", io);
    if (!run) return kStatusError;
    edit::EditOutcome outcome;
    bool usage_error = false;
    const std::optional<edit::FoundMember> found = named_member(*run, line, "release", outcome, io, usage_error);
    if (usage_error) return kStatusError;
    if (found) run->session().release(*found);
    return run->finish(outcome, io);
}

int extract_command(const std::vector<std::string>& args, ToolIo& io) {
    static constexpr std::array<std::string_view, 1> kValued{"--index"};
    static constexpr std::array<std::string_view, 1> kFlags{kJsonOption};
    CommandLine line;
    if (!parse_command_line(args, kFlags, kValued, 2, 3, "extract", io, line)) return kStatusError;
    const bool by_index = line.value("--index").has_value();
    if (line.operands.size() != (by_index ? 2u : 3u)) {
        complain(io, "extract: give IMAGE KIND OUT or IMAGE --index N OUT");
        return kStatusError;
    }
    const std::string& image_path = line.operands[0];
    const std::string& out = line.operands.back();
    if (platform::same_file(out, image_path)) {
        complain(io, "extract: %s is the image itself; nothing is written", out.c_str());
        return kStatusError;
    }
    EditOptions options;
    options.dry_run = true;  // only read: nothing of the image is written
    options.json = line.has(kJsonOption);
    const std::unique_ptr<ImageEdit> run = ImageEdit::open(image_path, options, "extract", io);
    if (!run) return kStatusError;
    edit::EditOutcome outcome;
    bool usage_error = false;
    const std::optional<edit::FoundMember> found = named_member(*run, line, "extract", outcome, io, usage_error);
    if (usage_error) return kStatusError;
    std::optional<std::vector<std::uint8_t>> data;
    if (found) data = run->session().extract(*found, outcome);
    if (!data) return run->refuse(edit::refusal_name(outcome.refusal), refusal_text(outcome, image_path), io);
    std::string why;
    if (!platform::write_output(out, data->data(), data->size(), &why)) {
        complain(io, "Can't write %s (%s)", out.c_str(), why.c_str());
        return kStatusError;
    }
    if (options.json) {
        nlohmann::ordered_json doc;
        doc["command"] = "extract";
        doc["image"] = image_path;
        doc["done"] = true;
        doc["index"] = found->row;
        doc["output"] = out;
        doc["size"] = data->size();
        std::fputs(json_document(doc).c_str(), io.out);
    } else {
        std::fprintf(io.out, "%s: module %d, %zu bytes decoded\n", out.c_str(), found->row, data->size());
    }
    return kStatusOk;
}

int repack_command(const std::vector<std::string>& args, ToolIo& io) {
    static constexpr std::array<std::string_view, 1> kValued{kOutputOption};
    CommandLine line;
    if (!parse_command_line(args, kEditFlags, kValued, 1, 1, "repack", io, line)) return kStatusError;
    const std::unique_ptr<ImageEdit> run = ImageEdit::open(line.operands[0], edit_options_of(line), "repack", io);
    if (!run) return kStatusError;
    edit::RepackReport report;
    const edit::EditOutcome outcome = run->session().repack(report);
    for (const edit::RepackedMember& m : report.members) {
        const std::string name = printable_name(m.stored_name);
        if (m.kept_because.empty())
            run->note(formatted("%2d  %-12s %05Xh -> %05Xh bytes, %Xh freed", m.row, name.c_str(), m.footprint_before,
                                m.footprint_after, m.footprint_before - m.footprint_after));
        else
            run->note(formatted("%2d  %-12s %05Xh bytes kept: %s", m.row, name.c_str(), m.footprint_before,
                                m.kept_because.c_str()));
    }
    const double share = report.packed_before ? 100.0 * static_cast<double>(report.freed) / static_cast<double>(report.packed_before) : 0.0;
    run->note(formatted("freed %llXh (%llu) bytes, %.2f%% of the members packed again", static_cast<unsigned long long>(report.freed),
                        static_cast<unsigned long long>(report.freed), share));
    return run->finish(outcome, io);
}

}  // namespace pakex::image_tool
