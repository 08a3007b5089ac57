#include "modules/add_flow.h"
#include "pakex/files.h"
#include "pakex/flows.h"
#include "pakex/run_state.h"
#include "pakex/scratch_files.h"

namespace pakex {

void add_module(Session& session) {
    PreparedInput input;
    // An add that succeeds leaves the ROM it decoded for its tests in "original.tmp", as it
    // always has; one that is refused or ends the run leaves no such file to be mistaken for
    // a result.
    auto forget_decoded_rom = [&] {
        if (input.rom_decoded) platform::remove_file(kDecodedFile);
    };
    try {
        if (prepare_input(session, input) == Prepared::ready) add_or_replace(session, input);
    } catch (...) {
        forget_decoded_rom();
        throw;
    }
    if (session.run.option_refused || session.run.option_failed) forget_decoded_rom();
}

}  // namespace pakex
