#include "pakex/chain_walk.h"

namespace pakex {

// Not built yet: visits nothing.
WalkEnd walk_chain(ImageState& image, const WalkHooks& hooks) {
    if (hooks.on_end) hooks.on_end(image, WalkEnd::not_member);
    return WalkEnd::not_member;
}

}  // namespace pakex
