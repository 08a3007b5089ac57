#pragma once
// Removing a stretch of the compressed area and closing the gap with erased bytes (0xFF), and
// making room in front of it.
#include <cstdint>

#include "pakex/chain_walk.h"
#include "pakex/image_state.h"

namespace pakex {

// Removes `length` bytes at `start` (a place in a window) from the area and closes the gap: what
// lies behind moves down and the freed end of the area becomes erased flash. The area is the
// window's [0, area_limit), or, on a 2 Mbit image whose area spans both windows, seen from the
// first, both windows as one range. A stretch that compaction_fits refuses is left alone:
// nothing changes and the result is false.
bool compact_area(ImageState& image, const WalkPlace& start, std::uint32_t length);

// True when compact_area carries bytes over from the second window: a 2 Mbit image whose area
// spans both windows, seen from the first.
bool compaction_carries(const ImageState& image, Window from);

// True when `length` bytes at `start` lie within the area compact_area can close: starting
// inside the window's area and ending inside it, or, when compaction carries, less than
// 64 KB into the second window.
bool compaction_fits(const ImageState& image, const WalkPlace& start, std::uint32_t length);

// The two edits of one range of `range_length` bytes: removing [start, start + length), the
// end filling with erased bytes; and putting `length` bytes at its start, the last `length`
// bytes of the range falling off.
void erase_from_range(std::uint8_t* range, std::uint32_t range_length, std::uint32_t start, std::uint32_t length);
void insert_into_range(std::uint8_t* range, std::uint32_t range_length, const std::uint8_t* bytes,
                       std::uint32_t length);

}  // namespace pakex
