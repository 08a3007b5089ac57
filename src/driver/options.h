#pragma once
#include <optional>

#include "run_state.h"

namespace pakex {
namespace platform { class Console; class ExitHandlers; }
namespace edit { class EditSession; }
struct ImageState;

// The option at `position` as its kind's row starts it: the load-address text and type word
// (for "/other" the address that follows the option word), and its argument. None, after its
// message where it has one, for an option that cannot be handled: the run ends there.
std::optional<CurrentOption> read_option(platform::Console& console, const CommandLine& line, int position,
                                         const ImageState& image);

// What the driver owns for the whole run and lends to each option.
struct RunParts {
    platform::Console& console;
    const CommandLine& command_line;
    RunRecord& record;
    edit::EditSession& session;
    platform::ExitHandlers& exit_handlers;
};

// Handles the option at `position` and records its failure. Returns where the next option
// starts, or none when the run is to end after this one.
std::optional<int> run_option(RunParts& run, int position);

}  // namespace pakex
