/*
 * Converts between sorted domain keys and the level-order trie of succinct_trie.h. build walks the
 * keys breadth first, with a queue of key ranges that share a prefix standing for the nodes.
 * keys() replays the label bitmap to rebuild each node's parent, depth and label, and spells each
 * leaf's key back up its parent chain. While reading, it checks the three parts against each other
 * and throws SrsError on any mismatch.
 */
#include "succinct_trie.h"

#include "srs_error.h"

namespace ruleset {

namespace {

// Grows the bitmap to hold bit i, as the tunnel core's writer does: the leaf bitmap thus ends with the
// word of the last leaf, and the label bitmap with the word of its last bit.
void setBit(std::vector<std::uint64_t>& bitmap, std::size_t i, bool value) {
    if (bitmap.size() <= i >> 6) bitmap.resize((i >> 6) + 1, 0);
    if (value) bitmap[i >> 6] |= std::uint64_t(1) << (i & 63);
}

// Bits past the end of the vector read as 0, so a leaf bitmap shorter than the node count just
// means no leaves there.
bool bitAt(const std::vector<std::uint64_t>& bitmap, std::size_t i) {
    return (i >> 6) < bitmap.size() && ((bitmap[i >> 6] >> (i & 63)) & 1);
}

// No domain name comes near this; it bounds the work a hostile file can ask for.
constexpr std::size_t kMaxKeyLength = 512;
// 256 MiB, summed over every key returned.
constexpr std::size_t kMaxTotalKeyBytes = std::size_t(256) << 20;

}  // namespace

SuccinctTrie SuccinctTrie::build(const std::vector<std::string>& keys) {
    SuccinctTrie trie;
    if (keys.empty()) return trie;
    // Node n is queue[n]: keys[begin, end) all share their first column bytes, which spell the
    // path from the root to n.
    struct Span {
        std::size_t begin, end, column;
    };
    std::vector<Span> queue{{0, keys.size(), 0}};
    std::size_t bitIndex = 0;
    for (std::size_t node = 0; node < queue.size(); ++node) {
        Span span = queue[node];
        // Sorting puts a key that ends here first in its span, so it marks n a leaf and leaves the
        // span. For keys {"a","ab"}, the root gets child 1 for 'a'. Node 1 is a leaf and gets
        // child 2 for 'b', and node 2 is a leaf. That gives labels "ab", label bits 0 1 0 1 1 and
        // leaf bits 1 and 2.
        if (span.column == keys[span.begin].size()) {
            ++span.begin;
            setBit(trie.leaves, node, true);
        }
        // Each run of equal bytes at this column becomes one child, queued behind every node
        // already waiting, so numbering stays breadth first.
        for (std::size_t j = span.begin; j < span.end;) {
            const std::size_t first = j;
            const char label = keys[first][span.column];
            while (j < span.end && keys[j][span.column] == label) ++j;
            queue.push_back({first, j, span.column + 1});
            trie.labels.push_back(label);
            setBit(trie.labelBitmap, bitIndex++, false);
        }
        // The 1 bit closes this node's child list, also for a node with no children.
        setBit(trie.labelBitmap, bitIndex++, true);
    }
    return trie;
}

std::vector<std::string> SuccinctTrie::keys() const {
    struct Node {
        std::uint32_t parent;
        std::uint32_t depth;
        char label;
    };
    std::vector<Node> nodes{{0, 0, 0}};
    nodes.reserve(labels.size() + 1);
    std::vector<std::string> result;
    std::size_t totalBytes = 0;
    std::size_t bit = 0;
    // The padding bits of the last word are read too; past the last node they must all be 0, as
    // checked below.
    const std::size_t bitCount = labelBitmap.size() * 64;
    for (std::size_t node = 0; node < nodes.size(); ++node) {
        for (; bit < bitCount && !bitAt(labelBitmap, bit); ++bit) {
            // Each 0 bit claims the next label, at index nodes.size() - 1, for the child about to
            // be added.
            if (nodes.size() > labels.size()) throw SrsError("domain trie has more children than labels");
            if (nodes[node].depth >= kMaxKeyLength) throw SrsError("domain key too long");
            nodes.push_back({std::uint32_t(node), nodes[node].depth + 1, labels[nodes.size() - 1]});
        }
        // Consumes the node's closing 1 bit.
        if (bit++ >= bitCount) throw SrsError("domain trie bitmap ends inside a node");
        if (bitAt(leaves, node)) {
            if (node == 0) throw SrsError("empty domain key");
            totalBytes += nodes[node].depth;
            if (totalBytes > kMaxTotalKeyBytes) throw SrsError("domain list too large");
            std::string key(nodes[node].depth, '\0');
            // Walks up to the root, writing each node's label at index depth - 1, so the key comes
            // out in order.
            for (std::size_t at = node; at != 0; at = nodes[at].parent)
                key[nodes[at].depth - 1] = nodes[at].label;
            result.push_back(std::move(key));
        }
    }
    // Every label must belong to exactly one non-root node.
    if (nodes.size() != labels.size() + 1) throw SrsError("domain trie has unused labels");
    for (; bit < bitCount; ++bit) {
        if (bitAt(labelBitmap, bit)) throw SrsError("domain trie bitmap has bits past its last node");
    }
    for (std::size_t i = nodes.size(); i < leaves.size() * 64; ++i) {
        if (bitAt(leaves, i)) throw SrsError("domain trie marks a leaf past its last node");
    }
    return result;
}

}  // namespace ruleset
