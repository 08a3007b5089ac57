#pragma once
// What a flow works with while it handles one option: the console, the command line, the
// option itself, the run's slot bookkeeping, the image state and the codec. The driver makes
// one for each option from the parts it owns for the whole run.
#include "pakex/run_state.h"

namespace pakex {
namespace platform { class Console; class ExitHandlers; }
namespace lzh { struct RunCodec; }
struct ImageState;

struct Session {
    platform::Console& console;
    const CommandLine& command_line;
    const CurrentOption& option;
    SlotMarks& slot_marks;
    ImageState& image;
    lzh::RunCodec& codec;
};

}  // namespace pakex
