#include <cctype>

#include "driver/options.h"
#include "pakex/console.h"
#include "pakex/flows.h"
#include "pakex/image_state.h"
#include "pakex/kind_table.h"
#include "pakex/load_address.h"
#include "pakex/run_state.h"

namespace pakex {

namespace {

// "/other": the argument after the option is the load address; its segment is the type word.
void apply_other_address(Session& session) {
    RunState& run = session.run;
    const int address_index = run.arg_index + 1;
    if (!run.has_argument(address_index)) {
        session.console.printf("Input parameter %s error.", run.current_option().c_str());
        run.option_failed = true;
        return;
    }
    run.arg_index = address_index;
    const std::string& address = run.current_option();
    const std::optional<std::uint16_t> segment =
        address.size() <= kMaxLoadAddressText ? hex_field(address, ":") : std::nullopt;
    if (!segment) {
        session.console.printf("Input parameter %s error.", address.c_str());
        run.option_failed = true;
        return;
    }
    run.load_address_text = address;
    run.type_word = *segment;
}

bool is_release_or_extract(const std::string& argument) {
    return equals_ignoring_case(argument, "release") || equals_ignoring_case(argument, "extract");
}

}  // namespace

void apply_kind(Session& session) {
    RunState& run = session.run;
    const ImageState& image = session.image;
    if (run.option_code == 0) {
        run.option_failed = true;
        return;
    }
    const Kind& row = kind(run.option_code);
    if (run.option_code == kOther) {
        apply_other_address(session);
        return;
    }
    // The keyboard-controller ROM sits in the second window, which only a 2 Mbit image has.
    if (run.option_code == kKbc && !image.is_2mbit()) {
        session.console.print("The BIN file is 1Mb ROM, not add KBC ROM\n");
        run.option_failed = true;
        return;
    }
    if (!row.load_address) {
        run.type_word = row.type_word;
        return;
    }
    if (image.old_bios && row.old_load_address) {
        run.load_address_text = row.old_load_address;
        run.type_word = row.old_type_word;
    } else {
        run.load_address_text = row.load_address;
        run.type_word = row.type_word;
    }
}

void run_option(Session& session) {
    RunState& run = session.run;
    run.option_failed = false;
    run.option_refused = false;
    run.extra_arguments = 0;
    run.option_argument.clear();
    run.option_code = find_option_code(run.current_option());

    if (run.option_code == kPci && session.image.old_bios) {
        session.console.message("WARNING: The BIOS is Old.Please updata.");
        run.record_failure();
        run.end_run = true;
        return;
    }
    apply_kind(session);
    if (run.option_failed) return;

    const int next = run.arg_index + 1;
    run.stands_alone = !(run.has_argument(next) && find_option_code(run.args[static_cast<std::size_t>(next)]) == 0);
    if (!run.stands_alone) run.option_argument = run.args[static_cast<std::size_t>(next)];

    if (!run.stands_alone && is_release_or_extract(run.option_argument)) release_or_extract(session);
    else if (run.option_code == kDisplay) print_listing(session);
    else add_module(session);

    run.arg_index += (run.stands_alone ? 1 : 2) + run.extra_arguments;
}

}  // namespace pakex
