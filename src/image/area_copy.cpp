#include <algorithm>
#include <cstring>

#include "pakex/image_state.h"

namespace pakex {

AreaCopy copy_area(const ImageState& image) {
    AreaCopy copy;
    const std::uint32_t from = image.first_window.offset;
    const std::uint32_t count = image.area_span();
    const std::uint8_t* area = image.file.data() + from;
    std::shared_ptr<const std::vector<std::uint8_t>> on_disk = image.file.on_disk();
    if (std::size_t{from} + count <= on_disk->size() && std::memcmp(area, on_disk->data() + from, count) == 0)
        copy.file_bytes = std::move(on_disk);
    else
        copy.bytes.assign(area, area + count);
    copy.top_as_written = image.top_as_written;
    return copy;
}

void restore_area(ImageState& image, const AreaCopy& copy) {
    const std::uint32_t from = image.first_window.offset;
    if (copy.file_bytes)
        std::memcpy(image.file.data() + from, copy.file_bytes->data() + from, image.area_span());
    else
        std::memcpy(image.file.data() + from, copy.bytes.data(), copy.bytes.size());
    image.top_as_written = copy.top_as_written;
}

std::vector<std::uint8_t> top_of_image_as_written(const ImageState& image) {
    if (!image.top_as_written.empty()) return image.top_as_written;
    const std::uint32_t top = image.image_base + kTopOfImage;
    const std::uint32_t length = image.file.length();
    const std::uint32_t count = top < length ? std::min(kWindowSize, length - top) : 0;
    return {image.file.data() + top, image.file.data() + top + count};
}

void note_window_written(ImageState& image) {
    // Only the one window of a 1 Mbit image is the top of the image.
    const std::uint8_t* top = image.at(image.first_window);
    if (!image.top_as_written.empty()) image.top_as_written.assign(top, top + kWindowSize);
}

}  // namespace pakex
