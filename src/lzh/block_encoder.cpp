// Huffman block encoder: queues literals and matches, and sends each full queue as one -lh5-
// block with codes built from that block's own counts.
#include <cstring>
#include <new>

#include "encoder_state.h"
#include "tree_writer.h"
#include "pakex/fresh_memory.h"

namespace pakex::lzh {

namespace {

#define PAKEX_BLOCK_INLINE inline __attribute__((always_inline))

// Emits whole bytes of `value` (most significant first) under the stored-fallback rule: a
// byte is written only while the packed data is shorter than the input read so far.
inline void emit_bytes(Codec& codec, EncoderState& es, std::uint32_t value, unsigned count) {
    if (es.store_fallback) return;
    if (static_cast<std::uint64_t>(codec.compressed_size) + count <= codec.original_size) {
        for (unsigned i = count; i-- > 0;) es.output_buffer[es.output_fill++] = static_cast<std::uint8_t>(value >> (8 * i));
        codec.compressed_size += count;
    } else {
        for (unsigned i = count; i-- > 0;) {
            if (codec.compressed_size >= codec.original_size) {
                es.store_fallback = true;
                break;
            }
            es.output_buffer[es.output_fill++] = static_cast<std::uint8_t>(value >> (8 * i));
            ++codec.compressed_size;
        }
    }
    if (es.output_fill > kOutputBufferSize - 8) flush_output(codec);
}

inline void put_bits_fast(Codec& codec, EncoderState& es, unsigned n, unsigned value) {
    es.bit_accum = (es.bit_accum << n) | value;
    es.bit_count += n;
    if (es.bit_count >= 32) {
        es.bit_count -= 32;
        emit_bytes(codec, es, static_cast<std::uint32_t>(es.bit_accum >> es.bit_count), 4);
    }
}

// put_bits_fast with the accumulator, the output fill and the size left under the
// stored-fallback rule held in locals for the replay of a block's symbols: through `es` every
// byte stored into the output buffer would make the compiler load them all again.
class BlockBits {
public:
    BlockBits(Codec& codec, EncoderState& es)
        : codec_(codec), es_(es), out_(es.output_buffer.data()), accum_(es.bit_accum), count_(es.bit_count),
          fill_(es.output_fill), compressed_(codec.compressed_size), limit_(codec.original_size) {}

    // Hands the state back; false once the packed data has caught up with the input.
    bool finish() {
        save();
        return !es_.store_fallback;
    }

    // False once the packed data has caught up with the input: nothing more is written.
    PAKEX_BLOCK_INLINE bool put(unsigned n, unsigned value) {
        accum_ = (accum_ << n) | value;
        count_ += n;
        if (count_ < 32) return true;
        count_ -= 32;
        const std::uint32_t word = static_cast<std::uint32_t>(accum_ >> count_);
        if (__builtin_expect(static_cast<std::uint64_t>(compressed_) + 4 > limit_, 0)) return put_near_limit(word);
        out_[fill_] = static_cast<std::uint8_t>(word >> 24);
        out_[fill_ + 1] = static_cast<std::uint8_t>(word >> 16);
        out_[fill_ + 2] = static_cast<std::uint8_t>(word >> 8);
        out_[fill_ + 3] = static_cast<std::uint8_t>(word);
        fill_ += 4;
        compressed_ += 4;
        if (__builtin_expect(fill_ > kOutputBufferSize - 8, 0)) flush();
        return true;
    }

private:
    void save() {
        es_.bit_accum = accum_;
        es_.bit_count = count_;
        es_.output_fill = fill_;
        codec_.compressed_size = compressed_;
    }

    void flush() {
        save();
        flush_output(codec_);
        fill_ = 0;
    }

    // The word's bytes one by one, each only while the packed data is shorter than the input.
    __attribute__((noinline)) bool put_near_limit(std::uint32_t word) {
        for (unsigned i = 4; i-- > 0;) {
            if (compressed_ >= limit_) {
                es_.store_fallback = true;
                save();
                return false;
            }
            out_[fill_++] = static_cast<std::uint8_t>(word >> (8 * i));
            ++compressed_;
        }
        if (fill_ > kOutputBufferSize - 8) flush();
        return true;
    }

    Codec& codec_;
    EncoderState& es_;
    std::uint8_t* const out_;
    std::uint64_t accum_;
    unsigned count_;
    unsigned fill_;
    std::uint32_t compressed_;
    const std::uint32_t limit_;
};

void down_heap(EncoderState& es, const std::uint16_t* freq, unsigned i) {
    const unsigned k = es.heap[i];
    unsigned j;
    while ((j = 2 * i) <= es.heap_size) {
        if (j < es.heap_size && freq[es.heap[j]] > freq[es.heap[j + 1]]) ++j;
        if (freq[k] <= freq[es.heap[j]]) break;
        es.heap[i] = es.heap[j];
        i = j;
    }
    es.heap[i] = static_cast<std::uint16_t>(k);
}

void count_depths(Codec& codec, EncoderState& es, unsigned n, unsigned node, unsigned depth) {
    if (node < n) {
        ++es.len_count[depth < 16 ? depth : 16];
        return;
    }
    count_depths(codec, es, n, codec.tree_left[node], depth + 1);
    count_depths(codec, es, n, codec.tree_right[node], depth + 1);
}

// Limits the depths of the tree at `root` to 16 and hands the lengths out in leaf order (the
// least frequent symbols, which left the heap first, get the longest codes).
void limit_lengths(Codec& codec, EncoderState& es, unsigned n, unsigned root, std::uint8_t* len,
                   const std::uint16_t* leaf_order) {
    es.len_count.fill(0);
    count_depths(codec, es, n, root, 0);
    unsigned cum = 0;
    for (unsigned i = 1; i <= 16; ++i) cum += static_cast<unsigned>(es.len_count[i]) << (16 - i);
    cum &= 0xFFFFu;
    while (cum != 0) {
        codec.diagnostics->remark("17");
        --es.len_count[16];
        for (unsigned i = 15; i >= 1; --i) {
            if (es.len_count[i] != 0) {
                --es.len_count[i];
                es.len_count[i + 1] = static_cast<std::uint16_t>(es.len_count[i + 1] + 2);
                break;
            }
        }
        --cum;
    }
    unsigned k = 0;
    for (unsigned i = 16; i >= 1; --i)
        for (unsigned c = es.len_count[i]; c > 0; --c) len[leaf_order[k++]] = static_cast<std::uint8_t>(i);
}

void assign_codes(EncoderState& es, unsigned n, const std::uint8_t* len, std::uint16_t* code) {
    std::uint16_t start[18] = {};
    for (unsigned i = 1; i <= 16; ++i) start[i + 1] = static_cast<std::uint16_t>((start[i] + es.len_count[i]) << 1);
    for (unsigned i = 0; i < n; ++i) code[i] = start[len[i]]++;
}

// The header's pieces go out through put_bits_fast.
struct HeaderBits {
    Codec& codec;
    EncoderState& es;
    void operator()(unsigned n, unsigned value) const { put_bits_fast(codec, es, n, value); }
};

void count_len_code_freq(EncoderState& es) { tree_writer::count_length_symbols(es.enc_code_len.data(), es.len_code_freq.data()); }

void write_code_lengths(Codec& codec, EncoderState& es) {
    tree_writer::write_code_lengths(HeaderBits{codec, es}, es.enc_code_len.data(), es.enc_aux_len.data(),
                                    es.enc_aux_word.data());
}

void write_aux_lengths(Codec& codec, EncoderState& es, unsigned count, unsigned width, unsigned special) {
    tree_writer::write_aux_lengths(HeaderBits{codec, es}, es.enc_aux_len.data(), count, width, special);
}

#undef PAKEX_BLOCK_INLINE

}  // namespace

void send_block(Codec& codec, EncoderState& es) {
    const unsigned root = build_code(codec, kCodeSymbols, es.code_freq.data(), es.enc_code_len.data(),
                                     es.enc_code_word.data());
    const unsigned size = es.code_freq[root];
    put_bits_fast(codec, es, 16, size);
    if (root >= kCodeSymbols) {
        count_len_code_freq(es);
        const unsigned root2 = build_code(codec, kLenSymbols, es.len_code_freq.data(), es.enc_aux_len.data(),
                                          es.enc_aux_word.data());
        if (root2 >= kLenSymbols) {
            write_aux_lengths(codec, es, kLenSymbols, kLenCountBits, 3);
        } else {
            put_bits_fast(codec, es, kLenCountBits, 0);
            put_bits_fast(codec, es, kLenCountBits, root2);
        }
        write_code_lengths(codec, es);
    } else {
        put_bits_fast(codec, es, kLenCountBits, 0);
        put_bits_fast(codec, es, kLenCountBits, 0);
        put_bits_fast(codec, es, kCodeCountBits, 0);
        put_bits_fast(codec, es, kCodeCountBits, root);
    }
    const unsigned root3 = build_code(codec, kPosSymbols, es.pos_freq.data(), es.enc_aux_len.data(),
                                      es.enc_aux_word.data());
    if (root3 >= kPosSymbols) {
        write_aux_lengths(codec, es, kPosSymbols, kPosCountBits, 0);
    } else {
        put_bits_fast(codec, es, kPosCountBits, 0);
        put_bits_fast(codec, es, kPosCountBits, root3);
    }

    // Replay the queue. Symbol and distance codes are combined into one call where they fit
    // the accumulator: at most 16 + 16 + 12 bits.
    const std::uint8_t* buf = es.symbol_buffer.data();
    const std::uint8_t* code_len = es.enc_code_len.data();
    const std::uint16_t* code_word = es.enc_code_word.data();
    const std::uint8_t* aux_len = es.enc_aux_len.data();
    const std::uint16_t* aux_word = es.enc_aux_word.data();
    unsigned pos = 0;
    unsigned flags = 0;
    BlockBits bits(codec, es);
    if (es.store_fallback) return;
    for (unsigned i = 0; i < size; ++i) {
        if ((i & 7u) == 0) flags = buf[pos++];
        else flags <<= 1;
        if (flags & 0x80u) {
            const unsigned s = 256u + buf[pos];
            const unsigned p = (static_cast<unsigned>(buf[pos + 1]) << 8) | buf[pos + 2];
            pos += 3;
            const unsigned q = distance_slot(p);
            if (!bits.put(code_len[s], code_word[s]) || !bits.put(aux_len[q], aux_word[q]) ||
                (q > 1 && !bits.put(q - 1, p & ((1u << (q - 1)) - 1))))
                return;
        } else {
            const unsigned s = buf[pos++];
            if (!bits.put(code_len[s], code_word[s])) return;
        }
    }
    if (!bits.finish()) return;
    drain_bits(codec);
    if (es.store_fallback) return;
    std::fill(es.code_freq.begin(), es.code_freq.begin() + kCodeSymbols, std::uint16_t{0});
    std::fill(es.pos_freq.begin(), es.pos_freq.begin() + kPosSymbols, std::uint16_t{0});
}

bool make_encoder_state(Codec& codec) {
    if (!codec.encoder) {
        // Default-initialised: the buffers that are written before they are read are left as
        // the allocator gives them, so their pages are touched only when the encoder needs them.
        void* memory = ::operator new(sizeof(EncoderState), std::nothrow);
        if (!memory) return false;
        platform::populate_for_writing(memory, sizeof(EncoderState));
        EncoderState* state = new (memory) EncoderState;
        codec.encoder.reset(state);
    }
    return true;
}

EncoderState& encoder_state(Encoder& encoder) {
    if (!make_encoder_state(encoder.core())) throw std::bad_alloc();
    return encoder_state(encoder.core());
}

void init_bit_output(EncoderState& es) {
    es.bit_accum = 0;
    es.bit_count = 0;
}

void put_bits(Codec& codec, unsigned n, unsigned value) { put_bits_fast(codec, *codec.encoder, n, value); }

void drain_bits(Codec& codec) {
    EncoderState& es = *codec.encoder;
    while (es.bit_count >= 8) {
        es.bit_count -= 8;
        emit_bytes(codec, es, static_cast<std::uint32_t>(es.bit_accum >> es.bit_count) & 0xFFu, 1);
    }
}

void flush_output(Codec& codec) {
    EncoderState& es = *codec.encoder;
    if (es.output_fill != 0) codec.output_stream.write(es.output_buffer.data(), es.output_fill);
    es.output_fill = 0;
}

unsigned build_code(Codec& codec, unsigned n, std::uint16_t* freq, std::uint8_t* len, std::uint16_t* code) {
    EncoderState& es = *codec.encoder;
    es.heap_size = 0;
    es.heap[1] = 0;
    unsigned next = n;
    for (unsigned i = 0; i < n; ++i) {
        len[i] = 0;
        if (freq[i] != 0) es.heap[++es.heap_size] = static_cast<std::uint16_t>(i);
    }
    if (es.heap_size < 2) {
        code[es.heap[1]] = 0;
        return es.heap[1];
    }
    for (unsigned i = es.heap_size / 2; i >= 1; --i) down_heap(es, freq, i);
    // The leaf order is kept in `code` until assign_codes overwrites it.
    std::uint16_t* leaf_order = code;
    unsigned leaves = 0;
    unsigned k = 0;
    do {
        const unsigned i = es.heap[1];
        if (i < n) leaf_order[leaves++] = static_cast<std::uint16_t>(i);
        es.heap[1] = es.heap[es.heap_size--];
        down_heap(es, freq, 1);
        const unsigned j = es.heap[1];
        if (j < n) leaf_order[leaves++] = static_cast<std::uint16_t>(j);
        k = next++;
        freq[k] = static_cast<std::uint16_t>(freq[i] + freq[j]);
        es.heap[1] = static_cast<std::uint16_t>(k);
        down_heap(es, freq, 1);
        codec.tree_left[k] = static_cast<std::uint16_t>(i);
        codec.tree_right[k] = static_cast<std::uint16_t>(j);
    } while (es.heap_size > 1);
    limit_lengths(codec, es, n, k, len, leaf_order);
    assign_codes(es, n, len, code);
    return k;
}

void start_block_encoder(Codec& codec) {
    EncoderState& es = encoder_state(codec);
    es.symbol_buffer[0] = 0;
    std::fill(es.code_freq.begin(), es.code_freq.begin() + kCodeSymbols, std::uint16_t{0});
    std::fill(es.pos_freq.begin(), es.pos_freq.begin() + kPosSymbols, std::uint16_t{0});
    es.flag_bit = 0;
    es.symbol_fill = 0;
    es.output_fill = 0;
    init_bit_output(es);
}

void finish_block_encoder(Codec& codec) {
    EncoderState& es = *codec.encoder;
    if (!es.store_fallback) {
        send_block(codec, es);
        // Complete a partly filled last byte with zero bits.
        if (!es.store_fallback && es.bit_count != 0) {
            put_bits_fast(codec, es, 8 - es.bit_count, 0);
            drain_bits(codec);
        }
    }
    flush_output(codec);
}

}  // namespace pakex::lzh
