#pragma once
// The image state: the open image file, its layout and the 64 KB working window.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "pakex/image_file.h"

namespace pakex {

constexpr std::uint32_t kWindowSize = 0x10000;
constexpr std::uint32_t kHalfWindow = 0x8000;
constexpr std::uint32_t k2MbitLength = 0x40000;
constexpr std::uint32_t kSecondWindowOffset = 0x10000;

using Window = std::array<std::uint8_t, kWindowSize>;

struct ImageState {
    platform::ImageFile file;
    std::uint32_t image_base = 0;  // 0x20000 on a 2 Mbit image, else 0
    std::unique_ptr<Window> image_window = std::make_unique<Window>();
    std::uint32_t window_offset = 0;
    std::uint8_t window_index = 0;  // 0: no decompression header; 1: first window; 2: second
    std::uint8_t probe_window_index = 0;
    std::uint32_t area_start = 0;
    std::uint32_t area_limit = 0;
    bool old_bios = false;
    std::optional<std::uint32_t> checksum_page;  // none without a boot-block record
    std::uint8_t logo_palette_flag = 0;
    // The window holds changes that are not in the file yet. Whoever changes the window sets
    // it; store_window clears it. Code that replaces a window uses replace_window, which
    // stores a window holding unsaved changes first.
    bool window_dirty = false;

    std::uint8_t* window() { return image_window->data(); }
    bool is_2mbit() const { return image_base == 0x20000; }
};

// Reads two halves of 0x8000 bytes from `offset` into the window; sets window_offset and
// clears window_dirty. Bytes past the end of the file leave the window as it was.
void load_window(ImageState& image, std::uint32_t offset);
// Writes the window back at window_offset, as two halves; clears window_dirty.
void store_window(ImageState& image);
// Stores the window first when it holds unsaved changes, then loads from `offset`.
void replace_window(ImageState& image, std::uint32_t offset);

}  // namespace pakex
