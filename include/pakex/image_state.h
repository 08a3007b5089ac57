#pragma once
// The image state: the open image file, held wholly in memory, and its layout.
//
// The compressed area is seen through windows of 64 KB onto the image bytes themselves: a
// 2 Mbit image has two (at 0 and at 0x10000, the area running on from the first into the
// second), every other layout one. A Window names one of them; nothing in the state says where
// a walk stands: the walk keeps its own place (chain_walk.h) and hands it to whoever looks at a
// member. A change made through at() is a change of the image at once, so nothing is ever
// stored, reloaded or lost between windows. The windows are facts of the layout only: which
// members straddle, which end-of-window rules apply and where the second window's room ends.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pakex/image_file.h"

namespace pakex {

constexpr std::uint32_t kWindowSize = 0x10000;
constexpr std::uint32_t kHalfWindow = 0x8000;
constexpr std::uint32_t k1MbitLength = 0x20000;
constexpr std::uint32_t k2MbitLength = 0x40000;
constexpr std::uint32_t kSecondWindowOffset = 0x10000;
constexpr std::uint32_t kTopOfImage = 0x10000;  // the top 64 KB start this far above image_base

// One window of the layout.
struct Window {
    std::uint32_t offset = 0;  // file offset of its first byte
    std::uint8_t index = 0;    // 0: no decompression header; 1: first window; 2: second

    bool is_second() const { return index >= 2; }
    bool operator==(const Window&) const = default;
};

// The second window of a 2 Mbit image, where the area of its first window runs on.
inline constexpr Window kSecondWindow{kSecondWindowOffset, 2};

struct ImageState {
    platform::ImageFile file;
    std::uint32_t image_base = 0;  // 0x20000 on a 2 Mbit image, else 0
    // Where the probe found the area: the window every walk starts from.
    Window first_window;
    std::uint32_t area_start = 0;
    std::uint32_t area_limit = 0;
    bool old_bios = false;
    std::optional<std::uint32_t> checksum_page;  // none without a boot-block record
    std::uint8_t logo_palette_flag = 0;
    // Where the window is the top 64 KB of the image (1 Mbit), the boot-block scan of the
    // microcode report reads those bytes as the image file held them when the run last wrote
    // the window out: as probed, and again after each module an add replaces. Changes made
    // since (a release, an append) are not in them. Empty in every other layout.
    std::vector<std::uint8_t> top_as_written;

    // The 64 KB of `window` (zeros past the end of a file shorter than its window).
    std::uint8_t* at(Window window) { return file.data() + window.offset; }
    const std::uint8_t* at(Window window) const { return file.data() + window.offset; }
    bool is_2mbit() const { return image_base == 0x20000; }
    // The area of a 2 Mbit image that fills the first window runs on into the second: seen
    // from the first, a member may straddle, and what lies behind one continues there.
    bool area_runs_on(Window from) const { return is_2mbit() && !from.is_second() && area_limit >= kWindowSize; }
    // The bytes of every window of the layout, from the first window on.
    std::uint32_t area_span() const { return is_2mbit() ? 2 * kWindowSize : kWindowSize; }
};

// A copy of the bytes of the area's windows, to put back when an edit cannot finish. While the area is still as the file on disk holds it (the first edit of
// a run), the copy holds on to the file's bytes instead of copying them.
struct AreaCopy {
    std::vector<std::uint8_t> bytes;  // the area's own bytes, when they differ from the file's
    std::shared_ptr<const std::vector<std::uint8_t>> file_bytes;  // else the file's, which hold them
    std::vector<std::uint8_t> top_as_written;
};
AreaCopy copy_area(const ImageState& image);
void restore_area(ImageState& image, const AreaCopy& copy);

// The top 64 KB as the image file held them (see top_as_written): bytes past the end of a
// shorter file are left out.
std::vector<std::uint8_t> top_of_image_as_written(const ImageState& image);
// Takes the top 64 KB as they now stand for what the file holds (see top_as_written).
void note_window_written(ImageState& image);

}  // namespace pakex
