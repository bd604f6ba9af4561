#pragma once

#include <string_view>
#include <vector>

// The policy-routing rules the tunnel core adds on Linux when its tun inbound routes automatically: every
// rule it adds has a priority from its first rule index (9000 unless the document says otherwise) to ten
// above it, in both address families, and the core itself clears exactly that range when it starts and
// when it closes. A core that was killed leaves them behind (among them an "unreachable" rule that cuts
// off IPv6), so whoever ran it clears the same range once the core is gone.
namespace core_routing_rules {

inline constexpr int firstPriority = 9000;
inline constexpr int lastPriority = firstPriority + 10;

// The priorities within the core's range of the rules listed in `ipRuleShow` (the output of
// "ip rule show", one rule a line led by "PRIORITY:"), one entry per rule, in the listed order.
std::vector<int> leftoverPriorities(std::string_view ipRuleShow);

}  // namespace core_routing_rules
