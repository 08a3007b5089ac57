#pragma once
// State of the -lh5- encoder: the match finder's text window and dictionary tree, the block
// encoder's symbol queue, frequency tables and bit output, and the member writer's header and
// buffers. It is made once, on the first member of a run, and kept: later members reuse the
// arrays without clearing what the encoder does not clear itself (the text window above all,
// whose stale bytes behind the end of a short input steer the final match).
#include <array>
#include <cstddef>
#include <cstdint>

#include "codec_core.h"
#include "pakex/member_header.h"

namespace pakex::lzh {

// Node numbering of the dictionary tree (one 16-bit space):
//   0 nil; 1..8191 inner nodes; 8192..16383 the leaf of the string at that window position;
//   16384+b the root of the strings that start with byte b; from kHeadBase on, in `prev`
//   links only, the hash chain heads.
constexpr unsigned kNil = 0;
constexpr unsigned kInnerNodes = kDictSize - 1;                 // 8191
constexpr unsigned kLeafEnd = 2 * kDictSize;                    // 16384
constexpr unsigned kRootBase = kLeafEnd;                        // 16384
constexpr unsigned kTreeNodes = kRootBase + 256;                // 16640
constexpr unsigned kHeadBase = kTreeNodes;
// Chain heads for the children of a node by their first byte: as many as a 16-bit link can
// name past the nodes (kHeadBase + a head number), about three for each node, so that a chain
// seldom holds more than the one node looked for. A node's children take the 256 heads from
// its bucket on, so the last buckets reach 255 heads past the last bucket: they are there
// rather than wrapped round, which saves the walk a mask.
constexpr unsigned kHeadSlots = 0x10000 - kHeadBase;
constexpr unsigned kHashHeads = kHeadSlots - 255;  // buckets
constexpr unsigned kWindowBytes = 2 * kDictSize + kMaxMatch;    // 16640
constexpr unsigned kFirstFill = kDictSize + kMaxMatch;          // 8448
constexpr std::uint16_t kPendingFlag = 0x8000;

constexpr unsigned kSymbolBufferSize = 16384;
constexpr unsigned kStoreBufferSize = kDictSize;
constexpr unsigned kOutputBufferSize = 1u << 16;

// Index in `heads` of the chain of the children of `node` that continue with `byte`: a
// bucket picked by the node, then the byte added to it. Node numbers cluster (inner nodes are
// reused from a free list), so they are mixed by a multiplication; the byte is only added, so
// that a node's children have their heads side by side, mostly in one or two cache lines,
// which a split (two children linked at once) and a walk that tries a node again find there.
constexpr std::uint32_t kHashMultiplier = 0x9E3779B1u;

constexpr unsigned hash_head(unsigned node, unsigned byte) {
    const std::uint64_t mixed = node * kHashMultiplier;
    return static_cast<unsigned>((mixed * kHashHeads) >> 32) + byte;  // a bucket below kHashHeads
}

// The roots' buckets, looked up rather than worked out: nearly every step asks for one.
inline constexpr std::array<std::uint16_t, 256> kRootBuckets = [] {
    std::array<std::uint16_t, 256> buckets{};
    for (unsigned b = 0; b < 256; ++b) buckets[b] = static_cast<std::uint16_t>(hash_head(kRootBase + b, 0));
    return buckets;
}();

// hash_head(kRootBase + first, second).
inline unsigned root_head(unsigned first, unsigned second) { return kRootBuckets[first] + second; }

// child_of takes the first element of a chain whose parent is the node, so two children of one
// node must never share a chain: that would hand back the child of another byte and count a
// byte that differs as matched. One node's children sit at 256 consecutive heads, one for
// each byte, so they never do.

// Everything the tree keeps about a node shares one 12-byte record, so that a step of the
// walk costs one cache line (rarely two) rather than one per array: the tree does not fit the
// first-level cache, and nearly every step lands on a node not seen for a while.
struct TreeNode {
    std::uint16_t next;      // hash chain; free list for free inner nodes; forwarding for replaced leaves
    std::uint16_t prev;      // previous chain element, or kHeadBase + head number for the first
    std::uint16_t parent;    // 0: not in the tree; entry 0 is child_of's stop mark
    // Inner nodes: a position below, kPendingFlag in bit 15. Fixed for the rest, so the walk
    // needs no test for leaves: a leaf holds its own number and a depth of kMaxMatch, a root
    // 0 and 1.
    std::uint16_t position;
    std::uint16_t sole;      // XOR of the children's numbers: the one child left, when only one is
    std::uint8_t depth;      // minus one, so that kMaxMatch fits and the walk adds rather than wraps
    std::uint8_t children;   // modulo 256 on purpose
};
static_assert(sizeof(TreeNode) == 12);

// The edge length a node's depth field stands for, and the field for an edge length (1 to
// kMaxMatch).
inline unsigned depth_limit(std::uint8_t depth) { return depth + 1u; }
inline std::uint8_t depth_field(unsigned length) { return static_cast<std::uint8_t>(length - 1u); }

// Room behind the window for the match extension's 8-byte loads past its limit.
constexpr unsigned kWindowSlack = 8;

// A match finder's arrays and registers: the encoder's own, and what one worker of the parallel
// match search needs and hands on to the next.
struct MatcherState {
    std::array<std::uint8_t, kWindowBytes + kWindowSlack> text_window{};
    std::array<TreeNode, kTreeNodes> nodes{};
    std::array<std::uint16_t, kHeadSlots> heads{};
    unsigned free_node = 0;
    unsigned window_pos = 0;
    int match_len = 0;
    unsigned match_pos = 0;
    int bytes_ahead = 0;
};

// When and how large inputs have their matches searched on several threads. Members of fewer
// bytes than min_input take the one-thread path. Tests lower the figures to force both paths
// onto small inputs and to make warm-ups fall short.
struct ParallelMatching {
    std::size_t min_input = std::size_t{1} << 20;
    // The whole input is held in memory, with four bytes more per byte for the matches.
    std::size_t max_input = std::size_t{64} << 20;
    unsigned max_threads = 16;
    // The processors to plan for; 0 asks the system. Tests set it so that the shares, and so
    // what the checks meet, do not depend on the machine.
    unsigned processors = 0;
    // A worker starts this far before its share of the input. Measured on 5 MB of code and
    // text, a fresh tree warmed up over 128 KiB matched the true one at 76 of 78 slides.
    std::size_t warm_up = std::size_t{128} << 10;
    // Shares smaller than this are not worth a thread.
    std::size_t min_share = std::size_t{128} << 10;
    // False: no thread is started, as when none can be had, and every share is searched on the
    // calling thread when the parse comes to it.
    bool start_threads = true;
};

// What the last member's parallel search did, for the tests.
struct ParallelReport {
    unsigned shares = 0;      // 0: the one-thread path
    unsigned redone = 0;      // shares whose warm-up missed and that were searched again
    unsigned caught_up = 0;   // of those, the ones searched again only up to their check
};

struct EncoderState {
    // Match finder: the tree of the one-thread path and of the tail of the parallel one.
    MatcherState matcher;
    ParallelMatching parallel;
    ParallelReport parallel_report;

    // Block encoder.
    std::array<std::uint8_t, kSymbolBufferSize> symbol_buffer;  // written before it is read
    std::uint16_t symbol_buffer_size = kSymbolBufferSize;
    std::uint16_t symbol_fill = 0;
    std::uint16_t flag_bit = 0;
    std::uint16_t flag_byte_pos = 0;
    std::array<std::uint16_t, kHuffmanNodes> code_freq{};
    std::array<std::uint16_t, 2 * kPosSymbols - 1> pos_freq{};
    std::array<std::uint16_t, 2 * kLenSymbols - 1> len_code_freq{};
    std::array<std::uint8_t, kCodeSymbols> enc_code_len{};
    std::array<std::uint16_t, kCodeSymbols> enc_code_word{};
    std::array<std::uint8_t, kLenSymbols> enc_aux_len{};
    std::array<std::uint16_t, kLenSymbols> enc_aux_word{};
    std::array<std::uint16_t, kCodeSymbols + 1> heap{};
    unsigned heap_size = 0;
    std::array<std::uint16_t, 17> len_count{};
    bool store_fallback = false;

    // Bit output. The stream is the same as one that emits each byte the moment its eighth bit
    // arrives: bytes are taken from the accumulator four at a time, and every block ends with
    // all complete bytes taken, so each byte is held against the input size read when the
    // block was sent, exactly as the one-byte-at-a-time rule would.
    std::uint64_t bit_accum = 0;
    unsigned bit_count = 0;  // pending bits in the low end of bit_accum
    std::array<std::uint8_t, kOutputBufferSize> output_buffer;  // written before it is read
    unsigned output_fill = 0;

    // Member writer.
    member::Draft header;
    ByteSource source_stream;
    std::array<std::uint8_t, kStoreBufferSize> store_buffer;  // written before it is read
};

// Makes the encoder's state on first use; false when it cannot be had.
bool make_encoder_state(Codec& codec);
// The state make_encoder_state has made.
inline EncoderState& encoder_state(Codec& codec) { return *codec.encoder; }
// The state of `encoder`, made here when it has none yet (for tests and benchmarks, which set
// the parallel search's figures before they pack).
EncoderState& encoder_state(Encoder& encoder);

// Match finder: codes all of es.source_stream through the block encoder.
void encode_member_data(Codec& codec, bool show_progress);

// Block encoder.
void start_block_encoder(Codec& codec);
// Sends the queued symbols as one block.
void send_block(Codec& codec, EncoderState& es);
inline void put_symbol(Codec& codec, EncoderState& es, unsigned symbol, unsigned distance_code);
inline void put_symbol(Codec& codec, unsigned symbol, unsigned distance_code) {
    put_symbol(codec, *codec.encoder, symbol, distance_code);
}
void finish_block_encoder(Codec& codec);
void init_bit_output(EncoderState& es);
void put_bits(Codec& codec, unsigned n, unsigned value);
// Hands every complete pending byte to the output under the stored-fallback rule.
void drain_bits(Codec& codec);
// Writes the bytes queued for output_stream.
void flush_output(Codec& codec);
// Builds a length-limited canonical code of `n` symbols; returns the root (the only symbol, or
// 0, when fewer than two symbols occur).
unsigned build_code(Codec& codec, unsigned n, std::uint16_t* freq, std::uint8_t* len, std::uint16_t* code);



// Inline: the match finder calls it once per symbol.
inline void put_symbol(Codec& codec, EncoderState& es, unsigned symbol, unsigned distance_code) {
    unsigned flag_bit = es.flag_bit >> 1;
    unsigned fill = es.symbol_fill;
    std::uint8_t* const buf = es.symbol_buffer.data();
    if (flag_bit == 0) {
        flag_bit = 0x80;
        // A full group takes at most 1 + 8 * 3 bytes.
        if (__builtin_expect(fill >= es.symbol_buffer_size - 24u, 0)) {
            es.flag_bit = static_cast<std::uint16_t>(flag_bit);
            send_block(codec, es);
            if (es.store_fallback) return;
            fill = 0;
        }
        es.flag_byte_pos = static_cast<std::uint16_t>(fill);
        buf[fill++] = 0;
    }
    es.flag_bit = static_cast<std::uint16_t>(flag_bit);
    buf[fill++] = static_cast<std::uint8_t>(symbol);
    ++es.code_freq[symbol];
    if (symbol >= 256) {
        buf[es.flag_byte_pos] = static_cast<std::uint8_t>(buf[es.flag_byte_pos] | flag_bit);
        buf[fill++] = static_cast<std::uint8_t>(distance_code >> 8);
        buf[fill++] = static_cast<std::uint8_t>(distance_code);
        ++es.pos_freq[distance_slot(distance_code)];
    }
    es.symbol_fill = static_cast<std::uint16_t>(fill);
}

}  // namespace pakex::lzh
