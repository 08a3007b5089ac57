#pragma once
// Every match the window offers, for the optimising encoder: for each position of the input,
// the longest match and, for each shorter length, whether a nearer string gives it. The
// strings of the last kDictSize positions are kept in a binary tree sorted by their bytes, in
// which every node is newer than the nodes below it (the new position goes in as the root), so
// that one walk from the root meets, for each length, the nearest string that matches as far.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format.h"

namespace pakex::lzh {

struct Match {
    std::uint16_t length;    // kMinMatch to kMaxMatch
    std::uint16_t distance;  // 1 to kDictSize bytes back
};

// The matches of a run of positions: those of position `first + i` are
// matches[start[i]] .. matches[start[i + 1] - 1], longer and farther one after another.
struct MatchTable {
    std::size_t first = 0;
    std::vector<std::uint32_t> start;
    std::vector<Match> matches;

    std::span<const Match> at(std::size_t i) const {
        return {matches.data() + start[i], matches.data() + start[i + 1]};
    }
};

class MatchFinder {
public:
    explicit MatchFinder(std::span<const std::uint8_t> input);

    // The matches of positions [begin, end), which must follow those asked for before. A
    // position whose longest match runs to kMaxMatch is followed by positions that are entered
    // into the tree without their matches: a long run is taken whole, as the parse would.
    MatchTable find(std::size_t begin, std::size_t end);

private:
    // Enters position `pos` as the root of its tree; its matches go to `out` when it is given.
    void insert(std::size_t pos, std::vector<Match>* out);

    std::span<const std::uint8_t> input_;
    std::size_t next_ = 0;       // the position to enter next
    std::size_t skip_until_ = 0;  // positions before it are entered without their matches
    std::vector<std::int32_t> heads_;  // the root of each tree, by a hash of its first three bytes
    std::vector<std::int32_t> below_;  // 2 per position, modulo kNodes: the subtrees of lesser and greater strings
};

}  // namespace pakex::lzh
