#include "pakex/compaction.h"

namespace pakex {

// Not built yet: removes nothing.
bool compact_area(ImageState&, std::uint32_t, std::uint32_t) { return false; }

}  // namespace pakex
