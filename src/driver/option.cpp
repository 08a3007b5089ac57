#include <cctype>

#include "option_flows.h"
#include "options.h"
#include "pakex/console.h"
#include "pakex/edit.h"
#include "pakex/image_state.h"
#include "pakex/kind_table.h"
#include "pakex/load_address.h"

namespace pakex {

namespace {

// "/other": the argument after the option is the load address; its segment is the type word.
bool take_other_address(platform::Console& console, const CommandLine& line, CurrentOption& option) {
    const int address_index = option.position + 1;
    if (!line.has_argument(address_index)) {
        console.printf("Input parameter %s error.", line.argument(option.position).c_str());
        return false;
    }
    option.argument_position = address_index + 1;
    const std::string& address = line.argument(address_index);
    const std::optional<std::uint16_t> segment =
        address.size() <= kMaxLoadAddressText ? hex_field(address, ":") : std::nullopt;
    if (!segment) {
        console.printf("Input parameter %s error.", address.c_str());
        return false;
    }
    option.load_address_text = address;
    option.type_word = *segment;
    return true;
}

// The load-address text and type word the option's kind starts it with.
bool take_kind_row(platform::Console& console, const CommandLine& line, const ImageState& image,
                   CurrentOption& option) {
    if (option.code == 0) return false;
    const Kind& row = kind(option.code);
    if (option.code == kOther) return take_other_address(console, line, option);
    // The keyboard-controller ROM sits in the second window, which only a 2 Mbit image has.
    if (option.code == kKbc && !image.is_2mbit()) {
        console.print("The BIN file is 1Mb ROM, not add KBC ROM\n");
        return false;
    }
    option.type_word = row.type_word;
    if (!row.load_address) return true;
    if (image.old_bios && row.old_load_address) {
        option.load_address_text = row.old_load_address;
        option.type_word = row.old_type_word;
    } else {
        option.load_address_text = row.load_address;
    }
    return true;
}

bool is_release_or_extract(const std::string& argument) {
    return equals_ignoring_case(argument, "release") || equals_ignoring_case(argument, "extract");
}

OptionOutcome run_flow(OptionRun& run) {
    const CurrentOption& option = run.option;
    if (!option.stands_alone && is_release_or_extract(option.argument)) return release_or_extract(run);
    if (option.code == kDisplay) return print_listing(run);
    return add_module(run);
}

}  // namespace

std::optional<CurrentOption> read_option(platform::Console& console, const CommandLine& line, int position,
                                         const ImageState& image) {
    CurrentOption option;
    option.position = position;
    option.argument_position = position + 1;
    option.code = find_option_code(line.argument(position));
    if (!take_kind_row(console, line, image, option)) return std::nullopt;
    const int at = option.argument_position;
    option.stands_alone = !(line.has_argument(at) && find_option_code(line.argument(at)) == 0);
    if (!option.stands_alone) option.argument = line.argument(at);
    return option;
}

std::optional<int> run_option(RunParts& run, int position) {
    const std::uint8_t code = find_option_code(run.command_line.argument(position));
    if (code == kPci && run.session.old_bios()) {
        run.console.message("WARNING: The BIOS is Old.Please updata.");
        run.record.record_failure(run.command_line, code);
        return std::nullopt;
    }
    const std::optional<CurrentOption> option =
        read_option(run.console, run.command_line, position, run.session.image());
    if (!option) return std::nullopt;

    OptionRun option_run{run.console, run.command_line, *option, run.session, run.exit_handlers};
    const OptionOutcome outcome = run_flow(option_run);
    if (outcome.failed) run.record.record_failure(run.command_line, option->code);
    if (outcome.ends_run) return std::nullopt;
    return option->argument_position + (option->stands_alone ? 0 : 1) + outcome.extra_arguments;
}

}  // namespace pakex
