// Match finder: an 8192-byte sliding window over the input and a dictionary tree of the strings
// that start in it (a suffix trie compressed into inner nodes, children kept in hash chains),
// updated by one deletion and one insertion per input byte; the parse is lazy by one position.
#include <cassert>
#include <cstring>

#include "lzh/encoder_state.h"
#include "pakex/console.h"

namespace pakex::lzh {

namespace {

constexpr unsigned kPositionMask = static_cast<unsigned>(~PENDING_FLAG & 0xFFFF);

#define PAKEX_INLINE inline __attribute__((always_inline))

// The whole parse runs in this one object, made on the stack for each member, so that the
// position, the match and the free list stay in registers rather than in EncoderState, where
// every store into the tree arrays could overwrite them as far as the compiler knows.
struct MatchFinder {
    Codec& codec;
    EncoderState& es;
    std::uint8_t* const text;
    TreeNode* const node;
    std::uint16_t* const heads;
    unsigned free_node = 0;
    unsigned window_pos = 0;
    int match_len = 0;
    unsigned match_pos = 0;
    int bytes_ahead = 0;

    MatchFinder(Codec& c, EncoderState& state)
        : codec(c), es(state), text(state.text_window.data()), node(state.nodes.data()),
          heads(state.heads.data()) {}

    void init() {
        for (unsigned r = kRootBase; r < kTreeNodes; ++r) {
            node[r].depth = 1;
            node[r].position = 0;
        }
        for (unsigned p = DICT_SIZE; p < kLeafEnd; ++p) {
            node[p].parent = 0;
            node[p].depth = 0;  // MAX_MATCH
            node[p].position = static_cast<std::uint16_t>(p);
        }
        free_node = 1;
        for (unsigned i = 1; i < kInnerNodes; ++i) node[i].next = static_cast<std::uint16_t>(i + 1);
        node[kInnerNodes].next = 0;
        std::memset(heads, 0, kHashHeads * sizeof(std::uint16_t));
    }

    // The `next` field of chain element or head `x` (a head is kHeadBase + its number).
    PAKEX_INLINE std::uint16_t& next_of(unsigned x) {
        return x >= kHeadBase ? heads[x - kHeadBase] : node[x].next;
    }

    PAKEX_INLINE unsigned child_of(unsigned q, unsigned b) {
        unsigned r = heads[hash_head(q, b)];
        node[0].parent = static_cast<std::uint16_t>(q);  // stop mark
        while (node[r].parent != q) r = node[r].next;
        return r;
    }

    PAKEX_INLINE void add_child(unsigned q, unsigned b, unsigned r) {
        const unsigned h = hash_head(q, b);
        const unsigned first = heads[h];
        node[first].prev = static_cast<std::uint16_t>(r);
        heads[h] = static_cast<std::uint16_t>(r);
        TreeNode& n = node[r];
        n.next = static_cast<std::uint16_t>(first);
        n.prev = static_cast<std::uint16_t>(h + kHeadBase);
        n.parent = static_cast<std::uint16_t>(q);
        ++node[q].children;
        node[q].sole = static_cast<std::uint16_t>(node[q].sole ^ r);
    }

    // `to` takes `from`'s place in from's hash chain and under from's parent.
    PAKEX_INLINE void take_place(unsigned to, unsigned from) {
        const unsigned before = node[from].prev;
        const unsigned after = node[from].next;
        node[to].next = static_cast<std::uint16_t>(after);
        node[to].prev = static_cast<std::uint16_t>(before);
        next_of(before) = static_cast<std::uint16_t>(to);
        node[after].prev = static_cast<std::uint16_t>(to);
        const unsigned parent = node[from].parent;
        node[to].parent = static_cast<std::uint16_t>(parent);
        node[parent].sole = static_cast<std::uint16_t>(node[parent].sole ^ from ^ to);
    }

    PAKEX_INLINE void unlink(unsigned r) {
        const unsigned before = node[r].prev;
        const unsigned after = node[r].next;
        next_of(before) = static_cast<std::uint16_t>(after);
        node[after].prev = static_cast<std::uint16_t>(before);
    }

    // The string at window_pos leaves the edge into `old` after match_len equal bytes.
    PAKEX_INLINE void split_node(unsigned old) {
        const unsigned fresh = free_node;
        assert(fresh != 0 && fresh < DICT_SIZE);
        free_node = node[fresh].next;
        node[fresh].children = 0;
        node[fresh].sole = 0;
        take_place(fresh, old);
        const unsigned len = static_cast<unsigned>(match_len);
        node[fresh].depth = static_cast<std::uint8_t>(len);
        node[fresh].position = static_cast<std::uint16_t>(window_pos);
        add_child(fresh, text[match_pos + len], old);
        add_child(fresh, text[window_pos + len], window_pos);
    }

    // First index from `from` below `limit` at which the strings at a and b differ, or a value
    // of at least `limit`. Reads up to 7 bytes past the limit (the window has slack for that).
    static PAKEX_INLINE unsigned mismatch(const std::uint8_t* a, const std::uint8_t* b, unsigned from,
                                          unsigned limit) {
        unsigned m = from;
        while (m < limit) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + m, 8);
            std::memcpy(&y, b + m, 8);
            const std::uint64_t diff = x ^ y;
            if (diff != 0) return m + (static_cast<unsigned>(__builtin_ctzll(diff)) >> 3);
            m += 8;
        }
        return m;
    }

    PAKEX_INLINE void insert_position() {
        const unsigned wp = window_pos;
        unsigned len = static_cast<unsigned>(match_len);
        unsigned q;
        unsigned r;
        if (match_len >= 4) {
            // Start from the previous match, one byte on.
            --len;
            r = (match_pos + 1u) | DICT_SIZE;
            while (node[r].parent == 0) r = node[r].next;  // forwarding past replaced leaves
            q = node[r].parent;
            while (node[q].depth >= len) {
                r = q;
                q = node[q].parent;
            }
            unsigned t = q;
            while (node[t].position & PENDING_FLAG) {
                node[t].position = static_cast<std::uint16_t>(wp);
                t = node[t].parent;
            }
            if (t < DICT_SIZE) node[t].position = static_cast<std::uint16_t>(wp | PENDING_FLAG);
        } else {
            q = kRootBase + text[wp];
            const unsigned b = text[wp + 1];
            r = child_of(q, b);
            if (r == 0) {
                add_child(q, b, wp);
                match_len = 1;
                return;
            }
            len = 2;
        }
        const std::uint8_t* const current = text + wp;
        for (;;) {
            const unsigned limit = depth_limit(node[r].depth);
            unsigned mp = node[r].position & kPositionMask;
            if (mp >= wp) mp -= DICT_SIZE;  // inserted before the last slide
            const unsigned m = mismatch(current, text + mp, len, limit);
            if (m < limit) {
                match_len = static_cast<int>(m);
                match_pos = mp;
                split_node(r);
                return;
            }
            if (len < limit) len = limit;
            if (len >= MAX_MATCH) {
                match_pos = mp;
                break;
            }
            node[r].position = static_cast<std::uint16_t>(wp);
            q = r;
            const unsigned b = current[len];
            r = child_of(q, b);
            if (r == 0) {
                match_len = static_cast<int>(len);
                match_pos = mp;
                add_child(q, b, wp);
                return;
            }
            ++len;
        }
        // A full-length match: the new leaf replaces r, which forwards to it.
        match_len = static_cast<int>(len);
        take_place(wp, r);
        node[r].parent = 0;
        node[r].next = static_cast<std::uint16_t>(wp);
    }

    PAKEX_INLINE void delete_position() {
        const unsigned wp = window_pos;
        const unsigned r = node[wp].parent;
        if (r == 0) return;
        unlink(wp);
        node[wp].parent = 0;
        if (r >= kRootBase) return;
        node[r].sole = static_cast<std::uint16_t>(node[r].sole ^ wp);
        if (--node[r].children > 1) return;
        remove_inner_node(r);
    }

    // r has one child left and goes; its position is handed on to its ancestors.
    PAKEX_INLINE void remove_inner_node(unsigned r) {
        const unsigned wp = window_pos;
        unsigned t = node[r].position & kPositionMask;
        if (t >= wp) t -= DICT_SIZE;
        unsigned s = t;
        unsigned q = node[r].parent;
        unsigned u;
        while ((u = node[q].position) & PENDING_FLAG) {
            u &= kPositionMask;
            if (u >= wp) u -= DICT_SIZE;
            if (u > s) s = u;
            node[q].position = static_cast<std::uint16_t>(s | DICT_SIZE);
            q = node[q].parent;
        }
        if (q < DICT_SIZE) {
            u = node[q].position;
            if (u >= wp) u -= DICT_SIZE;
            if (u > s) s = u;
            node[q].position = static_cast<std::uint16_t>(s | DICT_SIZE | PENDING_FLAG);
        }
        const unsigned only = node[r].sole;
        assert(only == child_of(r, text[t + node[r].depth]));
        unlink(only);
        take_place(only, r);
        node[r].parent = 0;
        node[r].next = static_cast<std::uint16_t>(free_node);
        free_node = r;
    }

    __attribute__((noinline)) void slide(bool show_progress) {
        std::memmove(text, text + DICT_SIZE, kFirstFill);
        const std::size_t got = codec.read_block_crc(text + kFirstFill, DICT_SIZE, es.source_stream);
        bytes_ahead += static_cast<int>(got);
        window_pos = DICT_SIZE;
        if (show_progress) codec.console.diagnostic(".");
    }

    PAKEX_INLINE void advance_position(bool show_progress) {
        --bytes_ahead;
        ++window_pos;
        if (__builtin_expect(window_pos == kLeafEnd, 0)) slide(show_progress);
        delete_position();
        insert_position();
    }

    PAKEX_INLINE void clamp_match() {
        if (match_len > bytes_ahead) match_len = bytes_ahead;
    }

    void run(bool show_progress) {
        bytes_ahead = static_cast<int>(codec.read_block_crc(text + DICT_SIZE, kFirstFill, es.source_stream));
        match_len = 0;
        window_pos = DICT_SIZE;
        insert_position();
        clamp_match();
        while (bytes_ahead > 0 && !es.store_fallback) {
            const int last_len = match_len;
            const unsigned last_pos = match_pos;
            advance_position(show_progress);
            clamp_match();
            if (match_len > last_len || last_len < MIN_MATCH) {
                put_symbol(codec, es, text[window_pos - 1u], 0);
            } else {
                // The match starts one position back; the distance code is the distance minus one.
                put_symbol(codec, es, static_cast<unsigned>(last_len + 253),
                           (window_pos - last_pos - 2u) & (DICT_SIZE - 1u));
                for (int i = 1; i < last_len; ++i) advance_position(show_progress);
                clamp_match();
            }
        }
        // Left for inspection; the next member starts afresh from init().
        es.free_node = static_cast<std::uint16_t>(free_node);
        es.window_pos = static_cast<std::uint16_t>(window_pos);
        es.match_len = static_cast<std::int16_t>(match_len);
        es.match_pos = static_cast<std::uint16_t>(match_pos);
        es.bytes_ahead = static_cast<std::int16_t>(bytes_ahead);
    }
};

#undef PAKEX_INLINE

}  // namespace

void encode_member_data(Codec& codec, bool show_progress) {
    EncoderState& es = encoder_state(codec);
    MatchFinder mf(codec, es);
    mf.init();
    start_block_encoder(codec);
    mf.run(show_progress);
    finish_block_encoder(codec);
}

}  // namespace pakex::lzh
