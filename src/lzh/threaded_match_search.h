#pragma once
// The match search of large inputs on several threads.
#include <cstddef>

#include "encoder_state.h"

namespace pakex::lzh {

// The threads the search of a large input may use.
unsigned planned_threads(const ParallelMatching& cfg);

// Packs the `expected` bytes left in the source stream with their matches searched on up to
// `threads` threads, from start_block_encoder on; the caller finishes the block encoder. False,
// having read nothing, when the memory for it cannot be had.
bool encode_shared(Codec& codec, EncoderState& es, std::size_t expected, unsigned threads, bool show_progress);

}  // namespace pakex::lzh
