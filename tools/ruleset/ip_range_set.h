#pragma once

#include <vector>

#include "ip_address.h"

namespace ruleset {

struct IpRange {
    IpAddress from;
    IpAddress to;
    auto operator<=>(const IpRange&) const = default;
};

struct IpPrefix {
    IpAddress address;
    int length = 0;
    auto operator<=>(const IpPrefix&) const = default;
};

// A set of addresses kept as sorted ranges in which overlapping and touching ranges are merged, IPv4
// before IPv6: the normal form the binary rule-set format stores.
class IpRangeSet {
public:
    // Throws SrsError when the ends are of different families or in the wrong order.
    void addRange(const IpAddress& from, const IpAddress& to);
    void addPrefix(const IpPrefix& prefix);

    const std::vector<IpRange>& ranges() const;
    bool empty() const { return pending_.empty() && ranges_.empty(); }
    bool contains(const IpAddress& address) const;
    // The fewest prefixes that cover exactly the set.
    std::vector<IpPrefix> toPrefixes() const;

    bool operator==(const IpRangeSet& other) const { return ranges() == other.ranges(); }

private:
    void normalize() const;

    mutable std::vector<IpRange> ranges_;
    mutable std::vector<IpRange> pending_;
};

}  // namespace ruleset
