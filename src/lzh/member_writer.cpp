#include "pakex/codec.h"

namespace pakex::lzh {

// Not built yet: packs nothing.
void write_scratch_member(Codec&, std::string&, bool, const std::string*, std::string_view) {}

}  // namespace pakex::lzh
