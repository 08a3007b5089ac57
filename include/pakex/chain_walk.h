#pragma once
// The walk along the module chain of the compressed area.
//
// The one walk of every flow. It starts at area_start of the first window and visits each
// member (or the keyboard-controller ROM at window offset 0) in turn, crossing into the second
// window of a 2 Mbit image when a member reaches area_limit. The walk keeps its place itself
// and hands it to its users, who hook in at each member, at the end mark and at the end of the
// walk; it changes nothing in the image state.
//
// What a hook may rely on with the walk's guard (see WalkRules): a visited position lies below
// area_limit - 64, so the 22 fixed header bytes are in the window; a member handed to on_member has a footprint below 64 KB (a
// keyboard-controller ROM up to its format's 0x10007 bytes) that ends within the window (on the
// first window of a 2 Mbit image possibly in the second window, at position + footprint -
// area_limit). It may end past area_limit in an over-full area. Anything else ends the walk as
// damaged.
#include <cstdint>
#include <functional>

#include "pakex/image_state.h"

namespace pakex {

// A place the walk stands at: a window and an offset in it.
struct WalkPlace {
    Window window;
    std::uint32_t position = 0;

    std::uint32_t file_offset() const { return window.offset + position; }
};

struct WalkMember {
    Window window;                 // the window the walk stands in
    std::uint32_t position = 0;    // offset of the member in that window
    std::uint32_t length = 0;      // compressed size (the ROM's length for a KBC ROM)
    std::uint32_t footprint = 0;   // HS + 3 + compressed size (the ROM's length for a KBC ROM)
    bool is_kbc_rom = false;
    std::uint8_t row = 0;          // row counter: 1 for the first member visited
    // Header fields (0 for a KBC ROM).
    std::uint8_t header_size = 0;
    std::uint32_t original_size = 0;
    std::uint16_t load_offset = 0;
    std::uint16_t type_word = 0;

    std::uint32_t file_offset() const { return window.offset + position; }
    WalkPlace place() const { return {window, position}; }
};

enum class WalkStep {
    next,     // step to the next member
    again,    // look at the same position again (the member there was removed)
    stop,     // end the walk now
};

enum class WalkEnd {
    end_mark,    // an end mark (compressed size 0xFFFFFFFF) was reached
    not_member,  // a position that holds no member
    area_end,    // the next position lies in the last 64 bytes of the area
    stopped,     // a user ended the walk
    damaged,     // a member's footprint of 64 KB or more, or one that ends past the window (both windows of a 2 Mbit image)
};

struct WalkHooks {
    std::function<WalkStep(const WalkMember&)> on_member;
    // At the end mark, with its place (the walk then ends with WalkEnd::end_mark).
    std::function<void(const WalkPlace& end_mark)> on_end_mark;
    std::function<void(WalkEnd)> on_end;
    // Before on_end(damaged): the member whose footprint is 64 KB or more or ends past the window.
    // It is not handed to on_member, so users only ever see members lying wholly in the area.
    std::function<void(const WalkMember&)> on_damage;
};

// How far the walk trusts the chain.
struct WalkRules {
    // The guard of the walk: no member is looked for in the last 64 bytes of the area, and a
    // member of 64 KB or more, or one that ends past the bytes the walk can reach, ends the walk
    // as damaged. Without it (the release and extract flow, which measures what it removes
    // itself), a member is looked for wherever its fixed header fields lie in the window below
    // area_limit, and the walk ends as area_end wherever it cannot go on.
    bool guard = true;
    // The walk ends as area_end when the second window it moves to starts with erased flash.
    bool stop_at_erased_second_window = false;
};

// A hook may change the image (through a reference of its own); the walk reads the bytes as
// they stand at each step.
WalkEnd walk_chain(const ImageState& image, const WalkHooks& hooks, const WalkRules& rules = {});

}  // namespace pakex
