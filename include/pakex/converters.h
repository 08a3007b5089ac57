#pragma once
// The side-format converters: a DOS text becomes a "-MIB-" document and a 16-colour BMP a
// "VRBM" planar bitmap, before the input preparation compresses them as module content.
#include <string>

#include "pakex/console.h"

namespace pakex {

// Both return false after printing a message on the console channel that names the file and
// the reason; the output file is then removed, so no half-written document is compressed.

bool convert_mib_document(platform::Console& console, const std::string& text_path,
                          const std::string& document_path);

// `first_preset_flag` 0 reserves grey and blue in slots 7 and 9, `second_preset_flag` 0 black
// and white in slots 0 and 15 (the EPA form passes both as 0).
bool convert_logo_bitmap(platform::Console& console, const std::string& bmp_path,
                         const std::string& output_path, int first_preset_flag,
                         int second_preset_flag);

}  // namespace pakex
