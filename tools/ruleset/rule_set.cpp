/*
 * Answers one-name and one-address lookups against the rules; the name is lower-cased once for the
 * domain set and the keyword search.
 */
#include "rule_set.h"

#include <algorithm>

namespace ruleset {

bool RuleSet::matchesDomain(std::string_view name) const {
    const std::string lower = DomainSet::lowerCase(name);
    return std::any_of(rules.begin(), rules.end(), [&](const RuleSetRule& rule) {
        if (rule.invert) return false;
        return rule.domains.matches(lower) ||
               std::any_of(rule.domainKeywords.begin(), rule.domainKeywords.end(),
                           [&](const std::string& keyword) { return lower.find(keyword) != lower.npos; });
    });
}

bool RuleSet::matchesAddress(const IpAddress& address) const {
    return std::any_of(rules.begin(), rules.end(), [&](const RuleSetRule& rule) {
        return !rule.invert && rule.ipRanges.contains(address);
    });
}

}  // namespace ruleset
