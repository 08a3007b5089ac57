#include "pakex/chain_walk.h"

#include "pakex/kbc_rom.h"
#include "pakex/member_header.h"

namespace pakex {

namespace {

constexpr std::uint32_t kTailGuard = 64;  // no member is looked for this close to the area's end
constexpr std::uint64_t kFootprintLimit = 0x10000;

// The first byte past what the walk can reach from `window`.
std::uint64_t reach_of(const ImageState& image, Window window) {
    return image.area_runs_on(window) ? std::uint64_t{image.area_limit} + kWindowSize : kWindowSize;
}

WalkEnd finish(const WalkHooks& hooks, WalkEnd end) {
    if (hooks.on_end) hooks.on_end(end);
    return end;
}

// Whether a walk with the guard would look for a member at `position`.
bool beyond_guard(const ImageState& image, std::uint64_t position) { return position + kTailGuard >= image.area_limit; }

// Whether a walk without the guard can read a header at `position`: its fixed fields lie in the
// window, and it starts below area_limit.
bool header_readable(const ImageState& image, std::uint32_t position) {
    return position < image.area_limit && position + member::kFixedFields <= kWindowSize;
}

}  // namespace

WalkEnd walk_chain(const ImageState& image, const WalkHooks& hooks, const WalkRules& rules) {
    Window window = image.first_window;
    std::uint32_t position = image.area_start;
    std::uint8_t row = 0;
    // A damaged area_start (or one moved by a user) must not make the walk read past the window.
    if (rules.guard && (std::uint64_t{position} + kTailGuard > image.area_limit || image.area_limit > kWindowSize))
        return finish(hooks, WalkEnd::area_end);

    for (;;) {
        const std::uint8_t* at = image.at(window) + position;
        WalkMember member;
        member.window = window;
        member.position = position;
        std::uint64_t footprint = 0;

        // A keyboard-controller ROM sits only at the very start of the area, in the first window.
        const std::uint32_t rom_length =
            (position == 0 && !window.is_second()) ? kbc_rom_length(at, kWindowSize) : 0;
        if (rom_length != 0) {
            member.is_kbc_rom = true;
            member.length = rom_length;
            footprint = rom_length;
        } else {
            if (!rules.guard && !header_readable(image, position)) return finish(hooks, WalkEnd::area_end);
            member.length = member::compressed_size(at);
            if (member.length == member::kEndMark) {
                if (hooks.on_end_mark) hooks.on_end_mark(member.place());
                return finish(hooks, WalkEnd::end_mark);
            }
            if (!member::is_lh5(at) && !member::is_lh0(at)) return finish(hooks, WalkEnd::not_member);
            member.header_size = member::header_size(at);
            member.original_size = member::original_size(at);
            member.load_offset = member::load_offset(at);
            member.type_word = member::type_word(at);
            footprint = member::footprint(at);
        }

        // Where the member ends, counted in the window it starts in; the first window of a
        // 2 Mbit image runs on into the second. A member may end past area_limit (an over-full
        // area, which the space report shows), but never past the bytes the walk can reach.
        const std::uint64_t next = position + footprint;
        const std::uint64_t reach = reach_of(image, window);
        member.footprint = static_cast<std::uint32_t>(footprint);
        // The 64 KB bound is for members, whose sizes come from their headers; a ROM's length
        // comes from its own format and may reach 0x10007, into the second window.
        const bool oversized = !member.is_kbc_rom && footprint >= kFootprintLimit;
        if (rules.guard && (oversized || next > reach)) {
            if (hooks.on_damage) hooks.on_damage(member);
            return finish(hooks, WalkEnd::damaged);
        }

        member.row = ++row;
        if (hooks.on_member) {
            const WalkStep step = hooks.on_member(member);
            if (step == WalkStep::stop) return finish(hooks, WalkEnd::stopped);
            if (step == WalkStep::again) {
                // The member was removed; what followed it now stands here.
                --row;
                if (rules.guard && std::uint64_t{position} + kTailGuard > image.area_limit)
                    return finish(hooks, WalkEnd::area_end);
                continue;
            }
        }

        if (image.area_runs_on(window) && next >= image.area_limit) {
            if (!rules.guard && next >= reach) return finish(hooks, WalkEnd::area_end);
            position = static_cast<std::uint32_t>(next - image.area_limit);
            window = kSecondWindow;
            const std::uint8_t* second = image.at(window);
            if (rules.stop_at_erased_second_window && second[0] == 0xFF && second[1] == 0xFF)
                return finish(hooks, WalkEnd::area_end);
        } else {
            if (!rules.guard && next >= image.area_limit) return finish(hooks, WalkEnd::area_end);
            position = static_cast<std::uint32_t>(next);
        }
        if (rules.guard && beyond_guard(image, position)) return finish(hooks, WalkEnd::area_end);
    }
}

}  // namespace pakex
