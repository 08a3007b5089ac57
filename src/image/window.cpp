#include "pakex/image_state.h"

namespace pakex {

void load_window(ImageState& image, std::uint32_t offset) {
    image.file.seek(offset);
    image.file.read(image.window(), kHalfWindow);
    image.file.read(image.window() + kHalfWindow, kHalfWindow);
    image.window_offset = offset;
    image.window_dirty = false;
}

void store_window(ImageState& image) {
    image.file.seek(image.window_offset);
    image.file.write(image.window(), kHalfWindow);
    image.file.write(image.window() + kHalfWindow, kHalfWindow);
    image.window_dirty = false;
}

void replace_window(ImageState& image, std::uint32_t offset) {
    if (image.window_dirty) store_window(image);
    load_window(image, offset);
}

}  // namespace pakex
