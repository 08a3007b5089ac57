#include "pakex/flows.h"

namespace pakex {

// Not built yet.
void release_or_extract(Session&) {}

}  // namespace pakex
