#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ruleset {

// The level-order (LOUDS) trie in which the rule-set format stores its domain keys. Nodes are numbered
// breadth first from the root 0. Leaf bit i is set when a key ends at node i. The label bitmap holds, per
// node in order, a 0 bit for each child followed by a 1 bit; labels holds the children's bytes in the
// same order. Bit i of a bitmap lives in word i >> 6 at position i & 63.
struct SuccinctTrie {
    std::vector<std::uint64_t> leaves;
    std::vector<std::uint64_t> labelBitmap;
    std::string labels;

    // Keys must be sorted and unique, and none of them empty.
    static SuccinctTrie build(const std::vector<std::string>& keys);
    // Throws SrsError when the three parts do not describe a well-formed trie.
    std::vector<std::string> keys() const;

    bool operator==(const SuccinctTrie&) const = default;
};

}  // namespace ruleset
