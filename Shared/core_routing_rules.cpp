/*
 * Parses "ip rule show" output line by line and keeps each line's leading priority when it is
 * directly followed by ':' and lies within the core's range.
 */
#include "core_routing_rules.h"

#include <charconv>

namespace core_routing_rules {

std::vector<int> leftoverPriorities(std::string_view ipRuleShow) {
    std::vector<int> priorities;
    while (!ipRuleShow.empty()) {
        const auto end = ipRuleShow.find('\n');
        const std::string_view line = ipRuleShow.substr(0, end);
        ipRuleShow = end == std::string_view::npos ? std::string_view() : ipRuleShow.substr(end + 1);
        int priority = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), priority);
        // Lines with no leading integer, or one not directly followed by ':', are skipped; this
        // includes blank lines and "9000 :".
        if (error != std::errc() || rest == line.data() + line.size() || *rest != ':') continue;
        if (priority >= firstPriority && priority <= lastPriority) priorities.push_back(priority);
    }
    return priorities;
}

}  // namespace core_routing_rules
