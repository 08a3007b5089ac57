// Huffman's construction gives the optimal lengths; only when its deepest leaf lies below 16
// bits, as with strongly skewed counts in a large block, are they taken from the package-merge
// construction, which is optimal under the limit but slower.
#include "code_lengths.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <vector>

namespace pakex::lzh {

namespace {

constexpr unsigned kMostSymbols = 512;

struct Leaf {
    std::uint32_t weight;
    std::uint16_t symbol;
};

// The occurring symbols, lightest first (ties in symbol order, so that the result never
// depends on the sort).
unsigned sorted_leaves(const std::uint32_t* freq, unsigned n, Leaf* leaves) {
    unsigned m = 0;
    for (unsigned s = 0; s < n; ++s)
        if (freq[s] != 0) leaves[m++] = Leaf{freq[s], static_cast<std::uint16_t>(s)};
    std::sort(leaves, leaves + m, [](const Leaf& a, const Leaf& b) {
        return a.weight != b.weight ? a.weight < b.weight : a.symbol < b.symbol;
    });
    return m;
}

// Huffman's tree over the sorted leaves by the two-queue method; the depth of each leaf into
// `depth`, the deepest one returned.
unsigned huffman_depths(const Leaf* leaves, unsigned m, unsigned* depth) {
    std::array<std::uint64_t, 2 * kMostSymbols> weight;
    std::array<std::uint16_t, 2 * kMostSymbols> parent;
    for (unsigned i = 0; i < m; ++i) weight[i] = leaves[i].weight;
    unsigned next_leaf = 0;
    unsigned next_inner = m;
    const auto take = [&](unsigned made) {
        if (next_leaf < m && (next_inner == made || weight[next_leaf] <= weight[next_inner])) return next_leaf++;
        return next_inner++;
    };
    for (unsigned made = m; made < 2 * m - 1; ++made) {
        const unsigned a = take(made);
        const unsigned b = take(made);
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<std::uint16_t>(made);
    }
    std::array<std::uint8_t, 2 * kMostSymbols> node_depth;
    node_depth[2 * m - 2] = 0;
    unsigned deepest = 0;
    for (unsigned k = 2 * m - 2; k-- > 0;) {
        node_depth[k] = static_cast<std::uint8_t>(std::min(node_depth[parent[k]] + 1, 255));
        if (k < m) {
            depth[k] = node_depth[k];
            deepest = std::max(deepest, depth[k]);
        }
    }
    return deepest;
}

// Package-merge: at each of the `limit` levels the list of the leaves merged with the packages
// (pairs) of the level below; a leaf's length is the number of levels in whose first items it is
// chosen, the 2m - 2 first items of the top list choosing those of the levels below.
void package_merge_depths(const Leaf* leaves, unsigned m, unsigned limit, unsigned* depth) {
    struct Item {
        std::uint64_t weight;
        bool leaf;
    };
    std::vector<std::vector<Item>> levels(limit);
    std::vector<Item>& deepest = levels[limit - 1];
    for (unsigned i = 0; i < m; ++i) deepest.push_back({leaves[i].weight, true});
    for (unsigned level = limit - 1; level-- > 0;) {
        const std::vector<Item>& below = levels[level + 1];
        std::vector<Item>& list = levels[level];
        unsigned leaf = 0;
        for (std::size_t pair = 0; pair + 1 < below.size(); pair += 2) {
            const std::uint64_t package = below[pair].weight + below[pair + 1].weight;
            while (leaf < m && leaves[leaf].weight <= package) list.push_back({leaves[leaf++].weight, true});
            list.push_back({package, false});
        }
        while (leaf < m) list.push_back({leaves[leaf++].weight, true});
    }
    std::fill(depth, depth + m, 0u);
    std::size_t chosen = 2 * static_cast<std::size_t>(m) - 2;
    for (unsigned level = 0; level < limit && chosen != 0; ++level) {
        std::size_t packages = 0;
        unsigned leaf = 0;  // the leaves come in weight order in every list
        for (std::size_t i = 0; i < chosen; ++i) {
            if (levels[level][i].leaf)
                ++depth[leaf++];
            else
                ++packages;
        }
        chosen = 2 * packages;
    }
}

}  // namespace

void limited_code_lengths(const std::uint32_t* freq, unsigned n, std::uint8_t* len) {
    assert(n <= kMostSymbols);
    std::fill(len, len + n, std::uint8_t{0});
    std::array<Leaf, kMostSymbols> leaves;
    const unsigned m = sorted_leaves(freq, n, leaves.data());
    if (m < 2) return;
    std::array<unsigned, kMostSymbols> depth;
    if (huffman_depths(leaves.data(), m, depth.data()) > kLongestCode)
        package_merge_depths(leaves.data(), m, kLongestCode, depth.data());
    for (unsigned i = 0; i < m; ++i) len[leaves[i].symbol] = static_cast<std::uint8_t>(depth[i]);
}

void canonical_codes(const std::uint8_t* len, unsigned n, std::uint16_t* code) {
    std::array<unsigned, kLongestCode + 2> count{};
    for (unsigned s = 0; s < n; ++s) ++count[len[s]];
    std::array<std::uint16_t, kLongestCode + 2> start{};
    for (unsigned i = 1; i <= kLongestCode; ++i) start[i + 1] = static_cast<std::uint16_t>((start[i] + count[i]) << 1);
    for (unsigned s = 0; s < n; ++s) code[s] = len[s] == 0 ? 0 : start[len[s]]++;
}

}  // namespace pakex::lzh
