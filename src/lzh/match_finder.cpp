// Match finder: an 8192-byte sliding window over the input and a dictionary tree of the strings
// that start in it (a suffix trie compressed into inner nodes, children kept in hash chains),
// updated by one deletion and one insertion per input byte; the parse is lazy by one position.
// Large inputs have their matches searched on several threads (threaded_match_search.cpp).
#include <cstdint>
#include <cstring>
#include <optional>

#include "encoder_state.h"
#include "match_tree.h"
#include "threaded_match_search.h"

namespace pakex::lzh {

namespace {

using namespace match_tree;

struct MatchFinder : Tree {
    Codec& codec;
    EncoderState& es;

    MatchFinder(Codec& c, EncoderState& state)
        : Tree(state.matcher), codec(c), es(state) {}

    // Moves the window on by kDictSize and reads what follows; returns the bytes read. A
    // function of its own that is not handed the tree, so that the tree's registers never
    // have their address taken and can stay in registers.
    __attribute__((noinline)) static std::size_t slide_window(Codec& codec, EncoderState& es, std::uint8_t* text,
                                                              bool show_progress) {
        std::memmove(text, text + kDictSize, kFirstFill);
        const std::size_t got = codec.read_block_crc(text + kFirstFill, kDictSize, es.source_stream);
        if (show_progress) codec.diagnostics->remark(".");
        return got;
    }

    PAKEX_INLINE void slide(bool show_progress) {
        bytes_ahead += static_cast<int>(slide_window(codec, es, text, show_progress));
        window_pos = kDictSize;
    }

    PAKEX_INLINE void advance_position(bool show_progress) {
        --bytes_ahead;
        ++window_pos;
        if (__builtin_expect(window_pos == kLeafEnd, 0)) slide(show_progress);
        prefetch_next_step();
        delete_position();
        insert_position();
        // The next insertion starts from the leaf one byte past this match (when it is long
        // enough) and goes up first: its parent is asked for while the next deletion runs.
        __builtin_prefetch(&node[node[(match_pos + 1u) | kDictSize].parent]);
    }

    PAKEX_INLINE void advance_positions(int n, bool show_progress) {
        for (int i = 0; i < n; ++i) advance_position(show_progress);
    }

    PAKEX_INLINE std::uint8_t literal() const { return text[window_pos - 1u]; }

    // Inlined into its caller, whose stack holds the object: only there do the registers stay
    // in registers.
    PAKEX_INLINE void run(bool show_progress) {
        bytes_ahead = static_cast<int>(codec.read_block_crc(text + kDictSize, kFirstFill, es.source_stream));
        match_len = 0;
        window_pos = kDictSize;
        insert_position();
        parse(*this, show_progress);
        // Left for inspection; the next member starts afresh from init().
        save_registers(*this, es.matcher);
    }
};

// The one-thread path, a function of its own so that the checks before it cost it nothing.
__attribute__((noinline)) void encode_alone(Codec& codec, EncoderState& es, bool show_progress) {
    MatchFinder mf(codec, es);
    mf.init();
    start_block_encoder(codec);
    mf.run(show_progress);
    finish_block_encoder(codec);
}

#undef PAKEX_INLINE

}  // namespace

void encode_member_data(Codec& codec, bool show_progress) {
    EncoderState& es = encoder_state(codec);
    es.parallel_report = {};
    const std::optional<std::uint64_t> length = es.source_stream.file_length();
    const long at = es.source_stream.tell();
    // On one processor a share's search only runs ahead of a parse that waits for it: the
    // one-thread path does the same work without holding the whole input and its matches.
    const unsigned threads = planned_threads(es.parallel);
    if (length && at >= 0 && *length >= static_cast<std::uint64_t>(at) && threads > 1) {
        const std::uint64_t left = *length - static_cast<std::uint64_t>(at);
        if (left >= es.parallel.min_input && left <= es.parallel.max_input &&
            encode_shared(codec, es, static_cast<std::size_t>(left), threads, show_progress)) {
            finish_block_encoder(codec);
            return;
        }
    }
    encode_alone(codec, es, show_progress);
}

}  // namespace pakex::lzh
