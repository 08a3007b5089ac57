#include <algorithm>
#include <cstring>

#include "pakex/image_state.h"

namespace pakex {

AreaCopy copy_area(const ImageState& image) {
    AreaCopy copy;
    const std::uint8_t* first = image.file.data() + image.probe_window_offset;
    copy.bytes.assign(first, first + image.area_span());
    copy.window_offset = image.window_offset;
    copy.window_index = image.window_index;
    copy.area_start = image.area_start;
    copy.area_limit = image.area_limit;
    return copy;
}

void restore_area(ImageState& image, const AreaCopy& copy) {
    std::memcpy(image.file.data() + image.probe_window_offset, copy.bytes.data(), copy.bytes.size());
    image.window_offset = copy.window_offset;
    image.window_index = copy.window_index;
    image.area_start = copy.area_start;
    image.area_limit = copy.area_limit;
}

}  // namespace pakex
