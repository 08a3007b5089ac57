#pragma once
// The flows the option loop runs. Each hands back what the option came to; the driver decides
// what follows from it.
#include "pakex/session.h"

namespace pakex {

struct OptionOutcome {
    // The option failed: under "/err" its kind is named at the end of the run.
    bool failed = false;
    // No further option is handled; the run goes to its end.
    bool ends_run = false;
    // Command-line words the option took beyond its argument (an ISA ROM's load address).
    int extra_arguments = 0;
};

// "/d": the chain walk with the listing, the space report and the microcode report.
OptionOutcome print_listing(Session& session);

// An option followed by "release" or "extract".
OptionOutcome release_or_extract(Session& session);

// Every other option: prepare the input, then add or replace the module.
OptionOutcome add_module(Session& session);

}  // namespace pakex
