#pragma once
// The converters as the DOS command line runs them on files: a text file made into a "-MIB-"
// document file and a BMP file into a planar bitmap file. Both return false after a message on
// the console channel that names the file and the reason; the output file is then removed, so no
// half-written document is packed.
#include <string>

#include "pakex/console.h"

namespace pakex {

bool convert_mib_document(platform::Console& console, const std::string& text_path, const std::string& document_path);

// `first_preset_flag` 0 reserves grey and blue in slots 7 and 9, `second_preset_flag` 0 black
// and white in slots 0 and 15 (the EPA form passes both as 0).
bool convert_logo_bitmap(platform::Console& console, const std::string& bmp_path, const std::string& output_path,
                         int first_preset_flag, int second_preset_flag);

}  // namespace pakex
