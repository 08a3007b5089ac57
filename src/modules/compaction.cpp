#include "pakex/compaction.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pakex {

namespace {

constexpr std::uint8_t kErased = 0xFF;

// Closes the gap of `length` bytes at `start` inside the window's area [0, end): what lies
// behind moves down and the freed tail becomes erased flash.
void close_gap(std::uint8_t* window, std::uint32_t start, std::uint32_t length, std::uint32_t end) {
    std::memmove(window + start, window + start + length, end - start - length);
    std::memset(window + end - length, kErased, length);
}

}  // namespace

bool compaction_carries(const ImageState& image) {
    return image.is_2mbit() && image.window_index < 2 && image.area_limit >= kWindowSize;
}

bool compaction_fits(const ImageState& image, std::uint32_t start, std::uint32_t length) {
    const std::uint64_t end = image.area_limit;
    const std::uint64_t stop = std::uint64_t{start} + length;
    if (length == 0 || end > kWindowSize || start >= end) return false;
    return stop <= end || (compaction_carries(image) && stop - end < kWindowSize);
}

bool compact_area(ImageState& image, std::uint32_t start, std::uint32_t length) {
    const std::uint32_t end = image.area_limit;
    const bool carries = compaction_carries(image);
    // Anything else lies outside the area of a real image; touching it could only damage it.
    if (!compaction_fits(image, start, length)) return false;

    std::uint8_t* window = image.window();
    const bool inside = start + length <= end;
    if (inside) {
        close_gap(window, start, length, end);
        image.window_dirty = true;
    }
    if (!carries) return false;

    platform::ImageFile& file = image.file;
    if (inside) {
        // The first window goes to the file whole; the first `length` bytes of the second
        // window fill the tail the move freed, and the second window closes up behind them.
        store_window(image);
        std::vector<std::uint8_t> carried(length);
        file.seek(kSecondWindowOffset);
        file.read(carried.data(), length);
        file.seek(end - length);
        file.write(carried.data(), length);
        load_window(image, kSecondWindowOffset);
        close_gap(window, 0, length, end);
    } else {
        // The removed bytes run `overrun` bytes into the second window. Only the gap from
        // `start` to the end of the first window is rewritten in the file, so a window holding
        // other changes is stored before its copy is given up.
        const std::uint32_t overrun = start + length - end;
        const std::uint32_t gap = end - start;
        const std::uint32_t behind = end - overrun;
        if (image.window_dirty) store_window(image);
        std::vector<std::uint8_t> carried(gap, kErased);
        file.seek(kSecondWindowOffset + overrun);
        file.read(carried.data(), std::min(gap, behind));
        file.seek(start);
        file.write(carried.data(), gap);
        load_window(image, kSecondWindowOffset);
        if (behind > gap) close_gap(window, 0, length, end);
        else std::memset(window, kErased, end);
    }
    image.window_dirty = true;
    file.seek(kSecondWindowOffset);
    return true;
}

}  // namespace pakex
