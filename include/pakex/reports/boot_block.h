#pragma once
// The boot block as pakex-image judges it. The probe, which pakex shares, reads the layout from
// fixed places, and a file that is cut, padded or has a damaged record is read by it as some
// other layout, often as one without a decompression header, whose every member then looks
// sound. Only a look at the whole file shows what the marks that are there say the image is.
#include <span>
#include <string>
#include <vector>

#include "pakex/reports/image_view.h"

namespace pakex::reports {

// The record and header the layout was read by (as the probe finds them in `state`), and every
// mark of either kind anywhere in `bytes`.
BootBlockMarks find_boot_block_marks(std::span<const std::uint8_t> bytes, const ImageState& state);

// What is wrong with the file's length, its boot-block record and decompression header, and
// boot-block microcode that lies where the flows move bytes; one finding per line of verify.
std::vector<std::string> boot_block_problems(const ImageView& image);

}  // namespace pakex::reports
