// Match finder: an 8192-byte sliding window over the input and a dictionary tree of the strings
// that start in it (a suffix trie compressed into inner nodes, children kept in hash chains),
// updated by one deletion and one insertion per input byte; the parse is lazy by one position.
#include <cstring>

#include "lzh/encoder_state.h"
#include "pakex/console.h"

namespace pakex::lzh {

namespace {

// The tree operations work on one EncoderState; a small struct of references keeps the hot
// loops free of the indirection through the codec.
struct MatchFinder {
    Codec& codec;
    EncoderState& es;
    std::uint8_t* const text;
    std::uint8_t* const depth;
    std::uint8_t* const children;
    std::uint16_t* const position;
    std::uint16_t* const parent;
    std::uint16_t* const prev;
    std::uint16_t* const next;

    MatchFinder(Codec& c, EncoderState& state)
        : codec(c), es(state), text(state.text_window.data()), depth(state.node_depth.data()),
          children(state.node_children.data()), position(state.node_position.data()),
          parent(state.node_parent.data()), prev(state.node_prev.data()), next(state.node_next.data()) {}

    void init() {
        for (unsigned r = kRootBase; r < kNodesWithDepth; ++r) {
            depth[r] = 1;
            position[r] = 0;
        }
        std::memset(parent + kRootBase, 0, DICT_SIZE * sizeof(std::uint16_t));
        es.free_node = 1;
        for (unsigned i = 1; i < kInnerNodes; ++i) next[i] = static_cast<std::uint16_t>(i + 1);
        next[kInnerNodes] = 0;
        std::memset(next + kLeafEnd, 0, kHashHeads * sizeof(std::uint16_t));
    }

    unsigned child_of(unsigned q, unsigned b) {
        unsigned r = next[hash_head(q, b)];
        parent[0] = static_cast<std::uint16_t>(q);  // stop mark
        while (parent[r] != q) r = next[r];
        return r;
    }

    void add_child(unsigned q, unsigned b, unsigned r) {
        const unsigned h = hash_head(q, b);
        const unsigned first = next[h];
        next[r] = static_cast<std::uint16_t>(first);
        prev[first] = static_cast<std::uint16_t>(r);
        next[h] = static_cast<std::uint16_t>(r);
        prev[r] = static_cast<std::uint16_t>(h);
        parent[r] = static_cast<std::uint16_t>(q);
        ++children[q];
    }

    // `to` takes `from`'s place in from's hash chain.
    void take_place(unsigned to, unsigned from) {
        const unsigned before = prev[from];
        const unsigned after = next[from];
        next[to] = static_cast<std::uint16_t>(after);
        prev[to] = static_cast<std::uint16_t>(before);
        next[before] = static_cast<std::uint16_t>(to);
        prev[after] = static_cast<std::uint16_t>(to);
    }

    void unlink(unsigned r) {
        const unsigned before = prev[r];
        const unsigned after = next[r];
        next[before] = static_cast<std::uint16_t>(after);
        prev[after] = static_cast<std::uint16_t>(before);
    }

    // The string at window_pos leaves the edge into `old` after match_len equal bytes.
    void split_node(unsigned old) {
        const unsigned fresh = es.free_node;
        es.free_node = next[fresh];
        children[fresh] = 0;
        take_place(fresh, old);
        parent[fresh] = parent[old];
        const unsigned len = static_cast<unsigned>(es.match_len);
        depth[fresh] = static_cast<std::uint8_t>(len);
        position[fresh] = es.window_pos;
        add_child(fresh, text[es.match_pos + len], old);
        add_child(fresh, text[es.window_pos + len], es.window_pos);
    }

    void insert_position() {
        const unsigned wp = es.window_pos;
        unsigned len = static_cast<unsigned>(es.match_len);
        unsigned q;
        unsigned r;
        if (es.match_len >= 4) {
            // Start from the previous match, one byte on.
            --len;
            r = (es.match_pos + 1u) | DICT_SIZE;
            while (parent[r] == 0) r = next[r];  // forwarding past replaced leaves
            q = parent[r];
            while (depth[q] >= len) {
                r = q;
                q = parent[q];
            }
            unsigned t = q;
            while (position[t] & PENDING_FLAG) {
                position[t] = static_cast<std::uint16_t>(wp);
                t = parent[t];
            }
            if (t < DICT_SIZE) position[t] = static_cast<std::uint16_t>(wp | PENDING_FLAG);
        } else {
            q = kRootBase + text[wp];
            const unsigned b = text[wp + 1];
            r = child_of(q, b);
            if (r == 0) {
                add_child(q, b, wp);
                es.match_len = 1;
                return;
            }
            len = 2;
        }
        const std::uint8_t* const current = text + wp;
        for (;;) {
            unsigned limit;
            unsigned mp;
            if (r >= DICT_SIZE) {
                limit = MAX_MATCH;
                mp = r;
            } else {
                limit = depth[r];
                mp = position[r] & static_cast<unsigned>(~PENDING_FLAG & 0xFFFF);
            }
            if (mp >= wp) mp -= DICT_SIZE;  // inserted before the last slide
            const std::uint8_t* const earlier = text + mp;
            while (len < limit) {
                if (current[len] != earlier[len]) {
                    es.match_len = static_cast<std::int16_t>(len);
                    es.match_pos = static_cast<std::uint16_t>(mp);
                    split_node(r);
                    return;
                }
                ++len;
            }
            if (len >= MAX_MATCH) {
                es.match_pos = static_cast<std::uint16_t>(mp);
                break;
            }
            position[r] = static_cast<std::uint16_t>(wp);
            q = r;
            const unsigned b = current[len];
            r = child_of(q, b);
            if (r == 0) {
                es.match_len = static_cast<std::int16_t>(len);
                es.match_pos = static_cast<std::uint16_t>(mp);
                add_child(q, b, wp);
                return;
            }
            ++len;
        }
        // A full-length match: the new leaf replaces r, which forwards to it.
        es.match_len = static_cast<std::int16_t>(len);
        take_place(wp, r);
        parent[wp] = static_cast<std::uint16_t>(q);
        parent[r] = 0;
        next[r] = static_cast<std::uint16_t>(wp);
    }

    void delete_position() {
        const unsigned wp = es.window_pos;
        if (parent[wp] == 0) return;
        unlink(wp);
        const unsigned r = parent[wp];
        parent[wp] = 0;
        if (r >= DICT_SIZE) return;
        if (--children[r] > 1) return;
        // r has one child left and goes; its position is handed on to its ancestors.
        unsigned t = position[r] & static_cast<unsigned>(~PENDING_FLAG & 0xFFFF);
        if (t >= wp) t -= DICT_SIZE;
        unsigned s = t;
        unsigned q = parent[r];
        unsigned u;
        while ((u = position[q]) & PENDING_FLAG) {
            u &= static_cast<unsigned>(~PENDING_FLAG & 0xFFFF);
            if (u >= wp) u -= DICT_SIZE;
            if (u > s) s = u;
            position[q] = static_cast<std::uint16_t>(s | DICT_SIZE);
            q = parent[q];
        }
        if (q < DICT_SIZE) {
            u = position[q];
            if (u >= wp) u -= DICT_SIZE;
            if (u > s) s = u;
            position[q] = static_cast<std::uint16_t>(s | DICT_SIZE | PENDING_FLAG);
        }
        const unsigned only = child_of(r, text[t + depth[r]]);
        unlink(only);
        take_place(only, r);
        parent[only] = parent[r];
        parent[r] = 0;
        next[r] = es.free_node;
        es.free_node = static_cast<std::uint16_t>(r);
    }

    void advance_position(bool show_progress) {
        --es.bytes_ahead;
        ++es.window_pos;
        if (es.window_pos == kLeafEnd) {
            std::memmove(text, text + DICT_SIZE, kFirstFill);
            const std::size_t got = codec.read_block_crc(text + kFirstFill, DICT_SIZE, es.source_stream);
            es.bytes_ahead = static_cast<std::int16_t>(es.bytes_ahead + static_cast<int>(got));
            es.window_pos = DICT_SIZE;
            if (show_progress) codec.console.diagnostic(".");
        }
        delete_position();
        insert_position();
    }

    void clamp_match() {
        if (es.match_len > es.bytes_ahead) es.match_len = es.bytes_ahead;
    }
};

}  // namespace

void encode_member_data(Codec& codec, bool show_progress) {
    EncoderState& es = encoder_state(codec);
    MatchFinder mf(codec, es);
    mf.init();
    start_block_encoder(codec);
    es.bytes_ahead = static_cast<std::int16_t>(
        codec.read_block_crc(es.text_window.data() + DICT_SIZE, kFirstFill, es.source_stream));
    es.match_len = 0;
    es.window_pos = DICT_SIZE;
    mf.insert_position();
    mf.clamp_match();
    while (es.bytes_ahead > 0 && !es.store_fallback) {
        const int last_len = es.match_len;
        const unsigned last_pos = es.match_pos;
        mf.advance_position(show_progress);
        mf.clamp_match();
        if (es.match_len > last_len || last_len < MIN_MATCH) {
            put_symbol(codec, es.text_window[es.window_pos - 1u], 0);
        } else {
            // The match starts one position back; the distance code is the distance minus one.
            put_symbol(codec, static_cast<unsigned>(last_len + 253),
                       (es.window_pos - last_pos - 2u) & (DICT_SIZE - 1u));
            for (int i = 1; i < last_len; ++i) mf.advance_position(show_progress);
            mf.clamp_match();
        }
    }
    finish_block_encoder(codec);
}

}  // namespace pakex::lzh
