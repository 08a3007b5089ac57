#pragma once
// What every flow of a run works with: the console, the run state, the image state and the
// codec. Owned by the driver for the whole run and handed to each flow.
namespace pakex {
namespace platform { class Console; class ExitHandlers; }
namespace lzh { class Codec; }
struct RunState;
struct ImageState;

struct Session {
    platform::Console& console;
    RunState& run;
    ImageState& image;
    lzh::Codec& codec;
};

}  // namespace pakex
