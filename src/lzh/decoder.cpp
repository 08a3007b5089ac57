// The -lh5- (and -lh4-) decoder: block headers, canonical decode tables with overflow subtrees,
// and the symbol loop that fills the 8192-byte window chunk by chunk.
//
// The data comes from anywhere, so every field that could make the decoder index outside its
// tables is checked where it is read: anything that does not describe a complete prefix code
// over its own alphabet, and any match that reaches behind the member's first byte, ends the run
// with "Bad table". The tables themselves are then valid by construction, which is what keeps
// the hot loop free of checks.
#include <algorithm>
#include <cstring>

#include "lzh/decoder.h"

namespace pakex::lzh {

namespace {

// Enough look-ahead for the longest symbol: a 16-bit code, a 16-bit distance-slot code and 12
// extra distance bits.
constexpr unsigned SYMBOL_BITS = 44;

[[noreturn]] void bad_table(Codec& codec) { codec.codec_fatal("Bad table"); }

inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// Keeps the unread tail of the block and appends the member's next bytes: archive bytes while
// compressed_size lasts (0xFF for each one the file no longer has), zeros after it.
void refill_input(Codec& codec, DecoderState& d) {
    const std::size_t tail = d.input_end - d.input_pos;
    std::memmove(d.input.data(), d.input.data() + d.input_pos, tail);
    d.input_pos = 0;
    const std::size_t room = INPUT_BLOCK - tail;
    const std::size_t want = std::min<std::size_t>(room, codec.compressed_size);
    std::size_t got = 0;
    if (want != 0 && !d.archive_ended) {
        got = d.source->read(d.input.data() + tail, want);
        if (got < want) d.archive_ended = true;
    }
    std::memset(d.input.data() + tail + got, 0xFF, want - got);
    std::memset(d.input.data() + tail + want, 0, room - want);
    codec.compressed_size -= static_cast<std::uint32_t>(want);
    d.input_end = INPUT_BLOCK;
}

// Tops the bit word up to at least 56 valid bits.
inline void refill_bits(Codec& codec, DecoderState& d) {
    if (d.input_end - d.input_pos < 8) refill_input(codec, d);
    d.bit_word |= load_be64(d.input.data() + d.input_pos) >> d.bit_count;
    const unsigned bytes = (63 - d.bit_count) >> 3;
    d.input_pos += bytes;
    d.bit_count += bytes * 8;
}

// The next 16 bits of the stream (the classic bit buffer).
inline unsigned bit_buffer(const DecoderState& d) { return static_cast<unsigned>(d.bit_word >> 48); }

void init_bit_input(Codec& codec, DecoderState& d) {
    d.bit_word = 0;
    d.bit_count = 0;
    d.input_pos = 0;
    d.input_end = 0;
    d.archive_ended = false;
    refill_bits(codec, d);
}

// Drops n (0 to 16) bits; at least 16 stay visible afterwards.
inline void fill_bits(Codec& codec, DecoderState& d, unsigned n) {
    d.bit_word <<= n;
    d.bit_count -= n;
    if (d.bit_count < 16) refill_bits(codec, d);
}

inline unsigned get_bits(Codec& codec, DecoderState& d, unsigned n) {
    const unsigned x = n == 0 ? 0u : static_cast<unsigned>(d.bit_word >> (64 - n));
    fill_bits(codec, d, n);
    return x;
}

// Canonical decode table over `nchar` symbols: codes of up to `tbits` bits fill their table
// entries directly, longer ones hang below their entry as subtrees in tree_left/tree_right,
// with node numbers from nchar on. The Kraft sum is checked exactly, not modulo 2^16: a set
// that only passes by wrapping (all lengths 0, or an overfull code) would leave stale entries
// behind or build more nodes than the tree arrays hold.
// Table entries carry the code length too, from bit `length_shift` up (0 in subtree roots and in
// the entries of a one-symbol code), so that the symbol loop needs one lookup per code.
template <typename Entry, unsigned length_shift>
void build_decode_table(Codec& codec, unsigned nchar, const std::uint8_t* lengths, unsigned tbits,
                        Entry* table) {
    std::uint32_t count[17] = {};
    for (unsigned ch = 0; ch < nchar; ++ch) {
        if (lengths[ch] > 16) bad_table(codec);
        ++count[lengths[ch]];
    }
    std::uint32_t kraft = 0;
    for (unsigned len = 1; len <= 16; ++len) kraft += count[len] << (16 - len);
    if (kraft != 1u << 16) bad_table(codec);

    std::uint16_t start[18];
    std::uint16_t weight[17];
    start[1] = 0;
    for (unsigned len = 1; len <= 16; ++len)
        start[len + 1] = static_cast<std::uint16_t>(start[len] + (count[len] << (16 - len)));
    const unsigned shift = 16 - tbits;
    for (unsigned len = 1; len <= tbits; ++len) {
        start[len] = static_cast<std::uint16_t>(start[len] >> shift);
        weight[len] = static_cast<std::uint16_t>(1u << (tbits - len));
    }
    for (unsigned len = tbits + 1; len <= 16; ++len) weight[len] = static_cast<std::uint16_t>(1u << (16 - len));

    const unsigned table_size = 1u << tbits;
    const unsigned first_root = static_cast<unsigned>(start[tbits + 1] >> shift);
    if (first_root != 0) std::fill(table + first_root, table + table_size, Entry{0});

    unsigned avail = nchar;
    const unsigned mask = 1u << (15 - tbits);
    for (unsigned ch = 0; ch < nchar; ++ch) {
        const unsigned len = lengths[ch];
        if (len == 0) continue;
        const auto next = static_cast<std::uint16_t>(start[len] + weight[len]);
        if (len <= tbits) {
            std::fill(table + start[len], table + next, static_cast<Entry>(ch | len << length_shift));
        } else {
            unsigned k = start[len];
            Entry& root = table[k >> shift];
            if (root == 0) {
                if (avail >= TREE_NODES) bad_table(codec);
                codec.tree_left[avail] = 0;
                codec.tree_right[avail] = 0;
                root = static_cast<Entry>(avail++);
            }
            std::uint16_t* p = (k & mask) ? &codec.tree_right[root] : &codec.tree_left[root];
            k = (k << 1) & 0xFFFFu;
            for (unsigned step = len - tbits - 1; step != 0; --step) {
                if (*p == 0) {
                    if (avail >= TREE_NODES) bad_table(codec);
                    codec.tree_left[avail] = 0;
                    codec.tree_right[avail] = 0;
                    *p = static_cast<std::uint16_t>(avail++);
                }
                p = (k & mask) ? &codec.tree_right[*p] : &codec.tree_left[*p];
                k = (k << 1) & 0xFFFFu;
            }
            *p = static_cast<std::uint16_t>(ch);
        }
        start[len] = next;
    }
}

// The code-length code (nn 19, 5-bit fields, a zero-run field after the third length) or the
// distance-slot code (nn 14, 4-bit fields, no zero-run field: special -1).
void read_aux_lengths(Codec& codec, DecoderState& d, unsigned nn, unsigned nbit, int special) {
    const unsigned n = get_bits(codec, d, nbit);
    if (n == 0) {
        const unsigned s = get_bits(codec, d, nbit);
        if (s >= nn) bad_table(codec);
        std::fill(d.aux_lengths.begin(), d.aux_lengths.begin() + nn, std::uint8_t{0});
        d.aux_table.fill(static_cast<std::uint16_t>(s));
        return;
    }
    if (n > nn) bad_table(codec);
    unsigned i = 0;
    while (i < n) {
        const unsigned look = bit_buffer(d);
        unsigned v = look >> 13;
        if (v == 7) {
            for (unsigned m = 1u << 12; (look & m) != 0; m >>= 1) ++v;
            if (v > 16) bad_table(codec);
        }
        fill_bits(codec, d, v < 7 ? 3 : v - 3);
        d.aux_lengths[i++] = static_cast<std::uint8_t>(v);
        if (static_cast<int>(i) == special) {
            const unsigned zeros = get_bits(codec, d, 2);
            if (i + zeros > nn) bad_table(codec);
            for (unsigned z = 0; z < zeros; ++z) d.aux_lengths[i++] = 0;
        }
    }
    std::fill(d.aux_lengths.begin() + i, d.aux_lengths.begin() + nn, std::uint8_t{0});
    build_decode_table<std::uint16_t, 8>(codec, nn, d.aux_lengths.data(), AUX_TABLE_BITS, d.aux_table.data());
}

void read_code_lengths(Codec& codec, DecoderState& d) {
    const unsigned n = get_bits(codec, d, CODE_COUNT_BITS);
    if (n == 0) {
        const unsigned s = get_bits(codec, d, CODE_COUNT_BITS);
        if (s >= CODE_SYMBOLS) bad_table(codec);
        d.code_lengths.fill(0);
        d.code_table.fill(static_cast<std::uint16_t>(s));
        return;
    }
    if (n > CODE_SYMBOLS) bad_table(codec);
    unsigned i = 0;
    while (i < n) {
        const unsigned look = bit_buffer(d);
        unsigned v = d.aux_table[look >> 8] & 0xFFu;
        for (unsigned m = 0x80; v >= LEN_SYMBOLS; m >>= 1) v = (look & m) ? codec.tree_right[v] : codec.tree_left[v];
        fill_bits(codec, d, d.aux_lengths[v]);
        if (v > 2) {
            d.code_lengths[i++] = static_cast<std::uint8_t>(v - 2);
            continue;
        }
        unsigned zeros = 1;
        if (v == 1) zeros = 3 + get_bits(codec, d, 4);
        if (v == 2) zeros = 20 + get_bits(codec, d, CODE_COUNT_BITS);
        if (i + zeros > CODE_SYMBOLS) bad_table(codec);
        std::fill(d.code_lengths.begin() + i, d.code_lengths.begin() + i + zeros, std::uint8_t{0});
        i += zeros;
    }
    std::fill(d.code_lengths.begin() + i, d.code_lengths.end(), std::uint8_t{0});
    build_decode_table<std::uint32_t, 16>(codec, CODE_SYMBOLS, d.code_lengths.data(), CODE_TABLE_BITS,
                                          d.code_table.data());
}

void read_block_header(Codec& codec, DecoderState& d) {
    if (d.bit_count < 16) refill_bits(codec, d);
    d.block_codes_left = static_cast<std::uint16_t>(get_bits(codec, d, 16));
    read_aux_lengths(codec, d, LEN_SYMBOLS, LEN_COUNT_BITS, 3);
    read_code_lengths(codec, d);
    read_aux_lengths(codec, d, POS_SYMBOLS, POS_COUNT_BITS, -1);}

}  // namespace

DecoderState& decoder_state(Codec& codec) {
    if (!codec.decoder) {
        codec.decoder.reset(new DecoderState);
        std::memset(static_cast<void*>(codec.decoder.get()), 0, sizeof(DecoderState));
    }
    return *codec.decoder;
}

void start_decoding(Codec& codec, platform::Stream& in) {
    DecoderState& d = decoder_state(codec);
    d.source = &in;
    init_bit_input(codec, d);
    d.block_codes_left = 0;
    d.copy_left = 0;
    d.produced_before = 0;
}

void decode_chunk(Codec& codec, unsigned count, std::uint8_t* window) {
    DecoderState& d = *codec.decoder;
    unsigned r = 0;

    while (d.copy_left > 0) {
        --d.copy_left;
        window[r] = window[d.copy_from];
        d.copy_from = static_cast<std::uint16_t>((d.copy_from + 1) & (DICT_SIZE - 1));
        if (++r == count) {
            d.produced_before += count;
            return;
        }
    }

    // The loop works on local copies: every byte stored into the window may alias the state.
    std::uint64_t bits = d.bit_word;
    unsigned bit_count = d.bit_count;
    unsigned codes_left = d.block_codes_left;
    const std::uint8_t* in = d.input.data() + d.input_pos;
    const std::uint8_t* in_limit = d.input.data() + d.input_end - 8;
    const std::uint32_t* const code_table = d.code_table.data();
    const std::uint8_t* const code_lengths = d.code_lengths.data();
    const std::uint16_t* const aux_table = d.aux_table.data();
    const std::uint8_t* const aux_lengths = d.aux_lengths.data();
    const std::uint16_t* const left = codec.tree_left.data();
    const std::uint16_t* const right = codec.tree_right.data();
    const std::uint64_t produced_before = d.produced_before;

    const auto save = [&] {
        d.bit_word = bits;
        d.bit_count = bit_count;
        d.block_codes_left = static_cast<std::uint16_t>(codes_left);
        d.input_pos = static_cast<std::size_t>(in - d.input.data());
    };
    const auto load = [&] {
        bits = d.bit_word;
        bit_count = d.bit_count;
        codes_left = d.block_codes_left;
        in = d.input.data() + d.input_pos;
        in_limit = d.input.data() + d.input_end - 8;
    };
    const auto refill = [&] {
        if (in > in_limit) {
            save();
            refill_input(codec, d);
            load();
        }
        bits |= load_be64(in) >> bit_count;
        in += (63 - bit_count) >> 3;
        bit_count |= 56;
    };

    const auto start_symbol = [&] {
        if (bit_count < SYMBOL_BITS) refill();
        if (codes_left == 0) {
            save();
            read_block_header(codec, d);
            load();
            if (bit_count < SYMBOL_BITS) refill();
        }
        codes_left = (codes_left - 1) & 0xFFFFu;
    };
    const auto decode_code = [&]() -> unsigned {
        const std::uint32_t entry = code_table[bits >> 52];
        unsigned s = entry & 0xFFFFu;
        unsigned length = entry >> 16;
        if (s >= CODE_SYMBOLS) [[unlikely]] {
            std::uint64_t m = std::uint64_t{1} << 51;
            do {
                s = (bits & m) ? right[s] : left[s];
                m >>= 1;
            } while (s >= CODE_SYMBOLS);
            length = code_lengths[s];
        }
        bits <<= length;
        bit_count -= length;
        return s;
    };
    // The distance of a match that starts at position r of the chunk.
    const auto decode_distance = [&](unsigned at) -> unsigned {
        const unsigned slot_entry = aux_table[bits >> 56];
        unsigned j = slot_entry & 0xFFu;
        unsigned slot_length = slot_entry >> 8;
        if (j >= POS_SYMBOLS) [[unlikely]] {
            std::uint64_t m = std::uint64_t{1} << 55;
            do {
                j = (bits & m) ? right[j] : left[j];
                m >>= 1;
            } while (j >= POS_SYMBOLS);
            slot_length = aux_lengths[j];
        }
        bits <<= slot_length;
        bit_count -= slot_length;
        unsigned distance = j;
        if (j > 1) {
            const unsigned extra = j - 1;
            distance = (1u << extra) + static_cast<unsigned>(bits >> (64 - extra));
            bits <<= extra;
            bit_count -= extra;
        }
        if (distance >= produced_before + at) [[unlikely]] {
            save();
            bad_table(codec);
        }
        return distance;
    };

    // Until the last MAX_MATCH bytes of the chunk no symbol can run past its end, so the bulk of
    // the chunk is decoded without a test per byte.
    if (count > MAX_MATCH) {
        const unsigned fast_end = count - MAX_MATCH;
        while (r < fast_end) {
            start_symbol();
            const unsigned s = decode_code();
            if (s < 256) {
                window[r++] = static_cast<std::uint8_t>(s);
                continue;
            }
            const unsigned match = s - (256 - MIN_MATCH);
            const unsigned distance = decode_distance(r);
            const unsigned from = (r - distance - 1) & (DICT_SIZE - 1);
            std::uint8_t* dst = window + r;
            const std::uint8_t* src = window + from;
            if (from + match > DICT_SIZE) [[unlikely]] {
                for (unsigned k = 0, f = from; k < match; ++k, f = (f + 1) & (DICT_SIZE - 1)) dst[k] = window[f];
            } else if (from > r || distance >= 7) {
                // Whole words: none reads a byte the copy has yet to write, because the source
                // is ahead of the target or at least eight bytes behind it. The last word may
                // spill up to seven bytes past the match, into the window's history or its
                // spare bytes, so those are put back afterwards.
                std::uint64_t spill;
                std::memcpy(&spill, dst + match, 8);
                for (unsigned k = 0; k < match; k += 8) {
                    std::uint64_t word;
                    std::memcpy(&word, src + k, 8);
                    std::memcpy(dst + k, &word, 8);
                }
                std::memcpy(dst + match, &spill, 8);
            } else if (distance == 0) {
                std::memset(dst, *src, match);
            } else {
                for (unsigned k = 0; k < match; ++k) dst[k] = src[k];
            }
            r += match;
        }
    }

    // The end of the chunk, byte by byte: a match that runs past it stays pending.
    while (r < count) {
        start_symbol();
        const unsigned s = decode_code();
        if (s < 256) {
            window[r++] = static_cast<std::uint8_t>(s);
            continue;
        }
        const unsigned match = s - (256 - MIN_MATCH);
        const unsigned distance = decode_distance(r);
        unsigned from = (r - distance - 1) & (DICT_SIZE - 1);
        int left_to_copy = static_cast<int>(match);
        while (left_to_copy > 0 && r < count) {
            --left_to_copy;
            window[r++] = window[from];
            from = (from + 1) & (DICT_SIZE - 1);
        }
        d.copy_left = left_to_copy;
        d.copy_from = static_cast<std::uint16_t>(from);
    }
    save();
    d.produced_before += count;
}

void decode_member_data(Codec& codec, char method, platform::Stream& in, platform::Stream& out) {
    DecoderState& d = decoder_state(codec);
    const bool stored = method == '0';
    if (!stored) start_decoding(codec, in);
    std::uint8_t* window = d.window_buffer.data();
    while (codec.original_size != 0) {
        const unsigned n = std::min<std::uint32_t>(codec.original_size, DICT_SIZE);
        if (stored) {
            if (in.read(window, n) < n) codec.codec_fatal("Can't read");
        } else {
            decode_chunk(codec, n, window);
        }
        codec.write_block_crc(window, n, out);
        codec.original_size -= n;
    }
}

}  // namespace pakex::lzh
