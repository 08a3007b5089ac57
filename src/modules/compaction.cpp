#include "compaction.h"

#include <cstring>

namespace pakex {

namespace {

constexpr std::uint8_t kErased = 0xFF;

}  // namespace

void erase_from_range(std::uint8_t* range, std::uint32_t range_length, std::uint32_t start, std::uint32_t length) {
    std::memmove(range + start, range + start + length, range_length - start - length);
    std::memset(range + range_length - length, kErased, length);
}

void insert_into_range(std::uint8_t* range, std::uint32_t range_length, const std::uint8_t* bytes,
                       std::uint32_t length) {
    std::memmove(range + length, range, range_length - length);
    std::memcpy(range, bytes, length);
}

bool compaction_carries(const ImageState& image, Window from) {
    return image.area_runs_on(from);
}

bool compaction_fits(const ImageState& image, const WalkPlace& start, std::uint32_t length) {
    const std::uint64_t end = image.area_limit;
    const std::uint64_t stop = std::uint64_t{start.position} + length;
    if (length == 0 || end > kWindowSize || start.position >= end) return false;
    return stop <= end || (compaction_carries(image, start.window) && stop - end < kWindowSize);
}

bool compact_area(ImageState& image, const WalkPlace& start, std::uint32_t length) {
    // Anything else lies outside the area of a real image; touching it could only damage it.
    if (!compaction_fits(image, start, length)) return false;
    // An area spanning both windows of a 2 Mbit image is one range from the first window on:
    // the first window ends where the second begins.
    const std::uint32_t range_length =
        compaction_carries(image, start.window) ? kWindowSize + image.area_limit : image.area_limit;
    erase_from_range(image.at(start.window), range_length, start.position, length);
    return true;
}

}  // namespace pakex
