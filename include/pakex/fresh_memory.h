#pragma once
// Memory a run is about to fill whole (the image as read, its working copy, the encoder's
// tables): its pages are asked of the system in one call rather than one fault at a time.
#include <cstddef>

namespace pakex::platform {

// Maps the whole pages within [begin, begin + bytes) writable now. It changes no byte (a page
// already there stays as it is) and is only a hint: where the system cannot, nothing happens.
void populate_for_writing(void* begin, std::size_t bytes);

}  // namespace pakex::platform
