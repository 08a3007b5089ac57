#include "modules/add_flow.h"
#include "pakex/files.h"
#include "pakex/flows.h"
#include "pakex/scratch_files.h"

namespace pakex {

OptionOutcome add_module(Session& session) {
    PreparedInput input = starting_input(session.option);
    OptionOutcome outcome;
    // An add that succeeds leaves the ROM it decoded for its tests in "original.tmp", as it
    // always has; one that is refused or ends the run leaves no such file to be mistaken for
    // a result.
    auto forget_decoded_rom = [&] {
        if (input.rom_decoded) platform::remove_file(kDecodedFile);
    };
    try {
        if (prepare_input(session, input, outcome) == Prepared::ready) add_or_replace(session, input, outcome);
    } catch (...) {
        forget_decoded_rom();
        throw;
    }
    if (outcome.failed || outcome.ends_run) forget_decoded_rom();
    return outcome;
}

}  // namespace pakex
