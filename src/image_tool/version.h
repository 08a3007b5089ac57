#pragma once
// The version pakex-image reports: the project's, when the build generates it.
#if __has_include("pakex/version.h")
#include "pakex/version.h"
namespace pakex::image_tool {
inline constexpr const char* kToolVersion = pakex::kVersion;
}
#else
namespace pakex::image_tool {
inline constexpr const char* kToolVersion = "1.30";
}
#endif
