#pragma once
// Removing a stretch of the compressed area and closing the gap with erased bytes (0xFF).
#include <cstdint>

#include "pakex/image_state.h"

namespace pakex {

// Removes `length` bytes at window offset `start`. On a 1 Mbit image, or with the second
// window loaded, only the window changes. On a 2 Mbit image with the first window loaded, the
// bytes behind are carried over from the second window through the file: the file's first
// 64 KB then hold the compacted first window and the window holds the compacted second
// window, not yet stored (it belongs at 0x10000). Returns true in that carried case.
// A stretch that compaction_fits refuses is left alone: nothing changes and the result is false.
bool compact_area(ImageState& image, std::uint32_t start, std::uint32_t length);

// True when compact_area would carry bytes over from the second window: a 2 Mbit image whose
// area spans both windows, with the first window loaded.
bool compaction_carries(const ImageState& image);

// True when `length` bytes at `start` lie within the area compact_area can close: starting
// inside the window's area and ending inside it, or, when compaction carries, less than
// 64 KB into the second window.
bool compaction_fits(const ImageState& image, std::uint32_t start, std::uint32_t length);

}  // namespace pakex
