// The keyboard-controller ROM goes in front of the chain: everything up to the end mark moves
// up by the ROM's length, across both windows of the 2 Mbit image.
#include <algorithm>

#include "modules/add_flow.h"
#include "pakex/compaction.h"
#include "pakex/image_state.h"

namespace pakex {

bool insert_kbc_rom(Session& session, const PreparedInput& input, const WalkPlace& end) {
    ImageState& image = session.image;
    const std::uint32_t limit = image.area_limit;
    const std::uint32_t length = input.kbc_length;
    const std::uint32_t end_mark = end.position;
    const bool in_second = end.window.is_second();
    if (length >= limit) {
        report_no_space(session, length - limit + 1);
        return false;
    }
    // Behind an end mark in the second window, or in an image whose area has no second window
    // (no decompression header), there is nowhere further to push the chain.
    const bool has_second_window = end.window.index >= 1 && limit >= kWindowSize;
    if ((in_second || !has_second_window) && end_mark + length >= limit) {
        report_no_space(session, end_mark + length - limit);
        return false;
    }

    // The chain up to its end mark moves up by the ROM's length as one range from the start of
    // the first window; whatever the first window pushes off its end starts the second.
    const std::uint32_t chain_end = (in_second ? limit : 0) + end_mark;
    const std::uint32_t range_length = std::max(limit, chain_end + length);
    insert_into_range(image.file.data(), range_length, input.archive.data(), length);
    return true;
}

}  // namespace pakex
