#include "pakex/flows.h"

namespace pakex {

// Not built yet.
void print_listing(Session&) {}

}  // namespace pakex
