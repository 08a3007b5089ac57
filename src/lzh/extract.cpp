#include "pakex/codec.h"

namespace pakex::lzh {

// Not built yet: decodes nothing.
void extract_scratch_member(Codec&) {}

}  // namespace pakex::lzh
