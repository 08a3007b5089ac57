#pragma once
// The flows the option loop runs, each the DOS command line's words around edits of the run's
// edit session. Each hands back what the option came to; the driver decides what follows from it.
#include "run_state.h"

namespace pakex {
namespace platform { class Console; class ExitHandlers; }
namespace edit { class EditSession; }

// What a flow works with while it handles one option: the console, the command line, the option
// itself, the edit session of the run and the exit handlers that remove what a failed run leaves.
struct OptionRun {
    platform::Console& console;
    const CommandLine& command_line;
    const CurrentOption& option;
    edit::EditSession& session;
    platform::ExitHandlers& exit_handlers;

    const std::string& image_path() const { return command_line.image_path; }
};

struct OptionOutcome {
    // The option failed: under "/err" its kind is named at the end of the run.
    bool failed = false;
    // No further option is handled; the run goes to its end.
    bool ends_run = false;
    // Command-line words the option took beyond its argument (an ISA ROM's load address).
    int extra_arguments = 0;
};

// "/d": the chain walk with the listing, the space report and the microcode report.
OptionOutcome print_listing(OptionRun& run);

// An option followed by "release" or "extract".
OptionOutcome release_or_extract(OptionRun& run);

// Every other option: prepare the input, then add or replace the module.
OptionOutcome add_module(OptionRun& run);

}  // namespace pakex
