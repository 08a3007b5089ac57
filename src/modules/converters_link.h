#pragma once
// The side-format converters, as the input preparation calls them.
#if __has_include("pakex/converters.h")
#include "pakex/converters.h"
#else
#include <string>

namespace pakex {
namespace platform { class Console; }
bool convert_mib_document(platform::Console& console, const std::string& text_path,
                          const std::string& document_path);
bool convert_logo_bitmap(platform::Console& console, const std::string& bmp_path,
                         const std::string& output_path, int first_preset_flag,
                         int second_preset_flag);
}  // namespace pakex
#endif
