#include "pakex/flows.h"

namespace pakex {

// Not built yet.
void add_module(Session&) {}

}  // namespace pakex
