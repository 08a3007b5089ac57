#pragma once
// What every flow of a run works with: the console, the run state, the image state and the
// codec. Owned by the driver for the whole run and handed to each flow.
namespace pakex {
namespace platform { class Console; class ExitHandlers; }
namespace lzh { struct RunCodec; }
struct RunState;
struct ImageState;

struct Session {
    platform::Console& console;
    RunState& run;
    ImageState& image;
    lzh::RunCodec& codec;
};

}  // namespace pakex
