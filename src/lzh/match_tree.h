#pragma once
// The dictionary tree of the match finder and the lazy parse over what it finds, shared by the
// one-thread search (match_finder.cpp) and the search on several threads
// (threaded_match_search.cpp). Everything here is inlined into the loops of those two.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "encoder_state.h"

namespace pakex::lzh::match_tree {

constexpr unsigned kPositionMask = static_cast<unsigned>(~kPendingFlag & 0xFFFF);

#define PAKEX_INLINE inline __attribute__((always_inline))

// The tree and its window over one set of arrays. The parse runs in objects made on the stack
// for each member, so that the position, the match and the free list stay in registers rather
// than in EncoderState, where every store into the tree arrays could overwrite them as far as
// the compiler knows.
struct Tree {
    std::uint8_t* const text;
    TreeNode* const node;
    std::uint16_t* const heads;
    unsigned free_node = 0;
    unsigned window_pos = 0;
    int match_len = 0;
    unsigned match_pos = 0;
    int bytes_ahead = 0;

    explicit Tree(MatcherState& s) : text(s.text_window.data()), node(s.nodes.data()), heads(s.heads.data()) {}

    void init() {
        for (unsigned r = kRootBase; r < kTreeNodes; ++r) {
            node[r].depth = depth_field(1);
            node[r].position = 0;
        }
        for (unsigned p = kDictSize; p < kLeafEnd; ++p) {
            node[p].parent = 0;
            node[p].depth = depth_field(kMaxMatch);
            node[p].position = static_cast<std::uint16_t>(p);
        }
        free_node = 1;
        for (unsigned i = 1; i < kInnerNodes; ++i) node[i].next = static_cast<std::uint16_t>(i + 1);
        node[kInnerNodes].next = 0;
        std::memset(heads, 0, kHeadSlots * sizeof(std::uint16_t));
    }

    // The `next` field of chain element or head `x` (a head is kHeadBase + its number). Picked
    // by a conditional move rather than a branch: whether a node is first in its chain follows
    // no pattern, and the mispredicted branch cost more than the select.
    PAKEX_INLINE std::uint16_t& next_of(unsigned x) {
        std::uintptr_t at = reinterpret_cast<std::uintptr_t>(&node[x].next);
        const std::uintptr_t in_heads = reinterpret_cast<std::uintptr_t>(heads) +
                                        2 * static_cast<std::uintptr_t>(static_cast<std::intptr_t>(x) - kHeadBase);
#if defined(__x86_64__)
        // GCC turns the plain select into a branch.
        asm("cmpl %[base], %[x]\n\tcmovae %[in_heads], %[at]"
            : [at] "+r"(at)
            : [in_heads] "r"(in_heads), [x] "r"(x), [base] "i"(kHeadBase)
            : "cc");
#else
        if (x >= kHeadBase) at = in_heads;
#endif
        return *reinterpret_cast<std::uint16_t*>(at);
    }

    // `if_so` when x >= floor, else `if_not`, by a conditional move: GCC turns the plain
    // select into a branch, and where the walk goes next follows no pattern.
    static PAKEX_INLINE unsigned select_at_least(unsigned x, unsigned floor, unsigned if_so, unsigned if_not) {
#if defined(__x86_64__)
        asm("cmpl %[floor], %[x]\n\tcmovael %[if_so], %[result]"
            : [result] "+r"(if_not)
            : [x] "r"(x), [floor] "ri"(floor), [if_so] "r"(if_so)
            : "cc");
        return if_not;
#else
        return x >= floor ? if_so : if_not;
#endif
    }

    // `if_so` when `field` has kPendingFlag, else `if_not`, the same way.
    static PAKEX_INLINE unsigned select_pending(unsigned field, unsigned if_so, unsigned if_not) {
        return select_at_least(field & kPendingFlag, kPendingFlag, if_so, if_not);
    }

    // x itself when it is an inner node; for a root, whose position stays 0, the nil entry,
    // whose position nothing reads: a store to either beats a branch on which it is.
    static PAKEX_INLINE unsigned below_roots(unsigned x) { return select_at_least(x, kDictSize, kNil, x); }

    PAKEX_INLINE unsigned child_of(unsigned q, unsigned b) { return child_in(q, hash_head(q, b)); }

    // The child of q whose chain is head h.
    PAKEX_INLINE unsigned child_in(unsigned q, unsigned h) {
        unsigned r = heads[h];
        node[0].parent = static_cast<std::uint16_t>(q);  // stop mark
        while (node[r].parent != q) r = node[r].next;
        return r;
    }

    // Puts r first in the chain of q's children that continue with b; the caller counts it.
    PAKEX_INLINE void link_child(unsigned q, unsigned b, unsigned r) { link_in(q, hash_head(q, b), r); }

    // link_child into the chain at head h.
    PAKEX_INLINE void link_in(unsigned q, unsigned h, unsigned r) {
        const unsigned first = heads[h];
        node[first].prev = static_cast<std::uint16_t>(r);
        heads[h] = static_cast<std::uint16_t>(r);
        TreeNode& n = node[r];
        n.next = static_cast<std::uint16_t>(first);
        n.prev = static_cast<std::uint16_t>(h + kHeadBase);
        n.parent = static_cast<std::uint16_t>(q);
    }

    // Links r under q into the chain at head h, the one child_in found no child of q in.
    PAKEX_INLINE void add_child(unsigned q, unsigned h, unsigned r) {
        link_in(q, h, r);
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
        assert(fresh != 0 && fresh < kDictSize);
        free_node = node[fresh].next;
        take_place(fresh, old);
        const unsigned len = static_cast<unsigned>(match_len);
        link_child(fresh, text[match_pos + len], old);
        link_child(fresh, text[window_pos + len], window_pos);
        TreeNode& n = node[fresh];
        n.depth = depth_field(len);
        n.position = static_cast<std::uint16_t>(window_pos);
        n.children = 2;
        n.sole = static_cast<std::uint16_t>(old ^ window_pos);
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
            r = (match_pos + 1u) | kDictSize;
            while (node[r].parent == 0) r = node[r].next;  // forwarding past replaced leaves
            q = node[r].parent;
            const unsigned len_field = depth_field(len);
            while (node[q].depth >= len_field) {
                r = q;
                q = node[q].parent;
            }
            unsigned t = q;
            {
                const unsigned p = node[t].position;
                const unsigned above = node[t].parent;
                node[t].position = static_cast<std::uint16_t>(select_pending(p, wp, p));
                t = select_pending(p, above, t);
            }
            while (node[t].position & kPendingFlag) {
                node[t].position = static_cast<std::uint16_t>(wp);
                t = node[t].parent;
            }
            node[below_roots(t)].position = static_cast<std::uint16_t>(wp | kPendingFlag);
        } else {
            q = kRootBase + text[wp];
            const unsigned h = root_head(text[wp], text[wp + 1]);
            r = child_in(q, h);
            if (r == 0) {
                add_child(q, h, wp);
                match_len = 1;
                return;
            }
            len = 2;
        }
        const std::uint8_t* const current = text + wp;
        for (;;) {
            const unsigned limit = depth_limit(node[r].depth);
            // The chain the walk takes next if the whole edge matches, asked for before the
            // comparison decides whether it does.
            __builtin_prefetch(&heads[hash_head(r, current[limit])]);
            unsigned mp = node[r].position & kPositionMask;
            if (mp >= wp) mp -= kDictSize;  // inserted before the last slide
            const unsigned m = mismatch(current, text + mp, len, limit);
            if (m < limit) {
                match_len = static_cast<int>(m);
                match_pos = mp;
                split_node(r);
                return;
            }
            if (len < limit) len = limit;
            if (len >= kMaxMatch) {
                match_pos = mp;
                break;
            }
            node[r].position = static_cast<std::uint16_t>(wp);
            q = r;
            const unsigned h = hash_head(q, current[len]);
            r = child_in(q, h);
            if (r == 0) {
                match_len = static_cast<int>(len);
                match_pos = mp;
                add_child(q, h, wp);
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
        // The leaf's parent is left as it is: insert_position, which always follows, links
        // the leaf anew, and nothing reads it in between.
        unlink(wp);
        // A root keeps its count and XOR as an inner node does (nothing reads them), so that
        // the test for a root comes only where an inner node would go: roots rarely have one
        // child left, and the branch on "root or not" alone followed no pattern.
        node[r].sole = static_cast<std::uint16_t>(node[r].sole ^ wp);
        if (--node[r].children > 1) return;
        if (r >= kRootBase) return;
        remove_inner_node(r);
    }

    // r has one child left and goes; its position is handed on to its ancestors.
    PAKEX_INLINE void remove_inner_node(unsigned r) {
        const unsigned wp = window_pos;
        unsigned t = node[r].position & kPositionMask;
        if (t >= wp) t -= kDictSize;
        unsigned s = t;
        unsigned q = node[r].parent;
        unsigned u;
        while ((u = node[q].position) & kPendingFlag) {
            u &= kPositionMask;
            if (u >= wp) u -= kDictSize;
            if (u > s) s = u;
            node[q].position = static_cast<std::uint16_t>(s | kDictSize);
            q = node[q].parent;
        }
        u = node[q].position;
        if (u >= wp) u -= kDictSize;
        if (u > s) s = u;
        node[below_roots(q)].position = static_cast<std::uint16_t>(s | kDictSize | kPendingFlag);
        const unsigned only = node[r].sole;
        assert(only == child_of(r, text[t + depth_limit(node[r].depth)]));
        unlink(only);
        take_place(only, r);
        node[r].parent = 0;
        node[r].next = static_cast<std::uint16_t>(free_node);
        free_node = r;
    }

    // Asks for what the step at window_pos + 1 reads first, so that its misses overlap this
    // step's work: the node its deletion updates (the leaf's parent) and, for an insertion
    // from a root, the chain head and the node the head names now.
    PAKEX_INLINE void prefetch_next_step() const {
        const unsigned n = window_pos + 1;
        __builtin_prefetch(&node[node[n].parent]);
        const std::uint16_t* const head = &heads[root_head(text[n], text[n + 1])];
        __builtin_prefetch(&node[*head]);
    }

    PAKEX_INLINE void clamp_match() {
        if (match_len > bytes_ahead) match_len = bytes_ahead;
    }
};

inline void save_registers(const Tree& t, MatcherState& s) {
    s.free_node = t.free_node;
    s.window_pos = t.window_pos;
    s.match_len = t.match_len;
    s.match_pos = t.match_pos;
    s.bytes_ahead = t.bytes_ahead;
}

// The lazy parse over the matches found after each insertion, from the first insertion on.
// `F` moves the position on (advance_position) and tells the byte just passed (literal).
template <class F>
PAKEX_INLINE void parse(F& f, bool show_progress) {
    f.clamp_match();
    while (f.bytes_ahead > 0 && !f.es.store_fallback) {
        const int last_len = f.match_len;
        const unsigned last_pos = f.match_pos;
        f.advance_position(show_progress);
        f.clamp_match();
        if (f.match_len > last_len || last_len < kMinMatch) {
            put_symbol(f.codec, f.es, f.literal(), 0);
        } else {
            // The match starts one position back; the distance code is the distance minus one.
            put_symbol(f.codec, f.es, static_cast<unsigned>(last_len + 253),
                       (f.window_pos - last_pos - 2u) & (kDictSize - 1u));
            f.advance_positions(last_len - 1, show_progress);
            f.clamp_match();
        }
    }
}

}  // namespace pakex::lzh::match_tree
