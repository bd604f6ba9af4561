/*
 * Keeps added ranges in pending_ and folds them into the sorted, merged ranges_ only when ranges,
 * contains, toPrefixes or == need them. Both vectors are mutable so that these const readers can
 * normalize first. addPrefix turns a prefix into its first and last address.
 */
#include "ip_range_set.h"

#include <algorithm>

#include "srs_error.h"

namespace ruleset {

void IpRangeSet::addRange(const IpAddress& from, const IpAddress& to) {
    if (from.family() != to.family()) throw SrsError("range mixes IPv4 and IPv6: " + from.toString());
    if (to < from) throw SrsError("range ends before it starts: " + from.toString() + " - " + to.toString());
    pending_.push_back({from, to});
}

void IpRangeSet::addPrefix(const IpPrefix& prefix) {
    addRange(prefix.address.withHostBits(prefix.length, false),
             prefix.address.withHostBits(prefix.length, true));
}

const std::vector<IpRange>& IpRangeSet::ranges() const {
    normalize();
    return ranges_;
}

void IpRangeSet::normalize() const {
    if (pending_.empty()) return;
    ranges_.insert(ranges_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    // Sorting by start and then end keeps every IPv4 range before every IPv6 range, so merging
    // only ever compares neighbours.
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<IpRange> merged;
    for (const IpRange& range : ranges_) {
        if (!merged.empty()) {
            IpRange& last = merged.back();
            const bool sameFamily = last.to.family() == range.from.family();
            const bool touches = sameFamily && !last.to.isLast() && last.to.next() == range.from;
            if (sameFamily && (touches || range.from <= last.to)) {
                // The max keeps the outer end when the new range lies wholly inside the last one.
                last.to = std::max(last.to, range.to);
                continue;
            }
        }
        merged.push_back(range);
    }
    ranges_ = std::move(merged);
}

bool IpRangeSet::contains(const IpAddress& address) const {
    const auto& all = ranges();
    // The ranges are disjoint and sorted, so only the range just before the first one starting
    // after the address can hold it.
    auto after = std::upper_bound(all.begin(), all.end(), address,
                                  [](const IpAddress& a, const IpRange& range) { return a < range.from; });
    return after != all.begin() && address <= std::prev(after)->to;
}

std::vector<IpPrefix> IpRangeSet::toPrefixes() const {
    std::vector<IpPrefix> prefixes;
    for (const IpRange& range : ranges()) {
        IpAddress start = range.from;
        while (true) {
            // The shortest prefix that starts exactly at start and ends within the range.
            int length = 0;
            while (start.withHostBits(length, false) != start || range.to < start.withHostBits(length, true))
                ++length;
            prefixes.push_back({start, length});
            const IpAddress end = start.withHostBits(length, true);
            // Stopping at the range end means next() is never called on the family's last address.
            if (end == range.to) break;
            start = end.next();
        }
    }
    return prefixes;
}

}  // namespace ruleset
