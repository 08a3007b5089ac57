// The keyboard-controller ROM goes in front of the chain: everything up to the end mark moves
// up by the ROM's length, across both windows of the 2 Mbit image.
#include <cstring>
#include <vector>

#include "modules/add_flow.h"
#include "pakex/image_state.h"

namespace pakex {

bool insert_kbc_rom(Session& session, const PreparedInput& input, std::uint32_t end_mark) {
    ImageState& image = session.image;
    const std::uint32_t limit = image.area_limit;
    const std::uint32_t length = input.kbc_length;
    const bool in_second = image.window_index >= 2;
    if (length >= limit) {
        report_no_space(session, length - limit + 1);
        return false;
    }
    // Behind an end mark in the second window, or in an image whose area has no second window
    // (no decompression header), there is nowhere further to push the chain.
    const bool has_second_window = image.window_index >= 1 && limit >= kWindowSize;
    if ((in_second || !has_second_window) && end_mark + length >= limit) {
        report_no_space(session, end_mark + length - limit);
        return false;
    }

    if (image.window_dirty) store_window(image);
    std::vector<std::uint8_t> first(limit), second(limit);
    image.file.seek(0);
    image.file.read(first.data(), limit);
    image.file.seek(kSecondWindowOffset);
    image.file.read(second.data(), limit);

    std::vector<std::uint8_t> new_first(limit), new_second = second;
    std::memcpy(new_first.data(), input.archive.data(), length);
    std::memcpy(new_first.data() + length, first.data(), limit - length);
    if (!in_second) {
        // The bytes pushed off the first window up to the end mark start the second.
        if (end_mark + length >= limit)
            std::memcpy(new_second.data(), first.data() + (limit - length), end_mark + length - limit);
    } else {
        std::memmove(new_second.data() + length, second.data(), end_mark);
        std::memcpy(new_second.data(), first.data() + (limit - length), length);
    }

    image.file.seek(0);
    image.file.write(new_first.data(), limit);
    image.file.seek(kSecondWindowOffset);
    image.file.write(new_second.data(), limit);
    load_window(image, 0);
    image.window_index = 1;
    return true;
}

}  // namespace pakex
