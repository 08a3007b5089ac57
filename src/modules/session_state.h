#pragma once
// What an EditSession holds: the image, the codec of the session and the slot bookkeeping.
#include <array>
#include <string>

#include "pakex/codec.h"
#include "pakex/edit.h"
#include "pakex/image_state.h"
#include "pakex/kind_table.h"

namespace pakex::edit {

// The encoder's words go to the events of the edit that packs.
class EventDiagnostics final : public lzh::Diagnostics {
public:
    void progress(std::string_view text) override {
        if (events) events->packing_progress(text);
    }
    void remark(std::string_view text) override {
        if (events) events->packing_remark(text);
    }
    EditEvents* events = nullptr;
};

struct EditSession::State {
    ImageState image;
    bool read_by_caller = false;  // from_bytes: the caller writes the result itself
    EventDiagnostics diagnostics;
    // One encoder for all the members of a session: its state carries over from one member to
    // the next, as it always has for the options of one command line.
    lzh::Encoder encoder{diagnostics};
    lzh::Decoder decoder;
    // Slots seen held by any add of the session: a slot stays taken for the adds after it even
    // when its module has since been released.
    std::array<bool, kSlotMarkCount> slot_marks{};
};

}  // namespace pakex::edit
