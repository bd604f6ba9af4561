#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain_set.h"
#include "ip_range_set.h"

namespace ruleset {

// One default rule: it matches when any of its items does (domain, keyword, regular expression or
// address range), or, when inverted, when none does.
struct RuleSetRule {
    DomainSet domains;
    std::vector<std::string> domainKeywords;
    std::vector<std::string> domainRegexes;
    IpRangeSet ipRanges;
    bool invert = false;

    bool empty() const {
        return domains.empty() && domainKeywords.empty() && domainRegexes.empty() && ipRanges.empty();
    }
    bool operator==(const RuleSetRule&) const = default;
};

struct RuleSet {
    std::vector<RuleSetRule> rules;

    // Lookups of one name or one address, as the tunnel core routes a connection by this set. Regular
    // expressions are kept but not evaluated here, and inverted rules never match a lone lookup, since
    // the other conditions they negate are unknown.
    bool matchesDomain(std::string_view name) const;
    bool matchesAddress(const IpAddress& address) const;

    bool operator==(const RuleSet&) const = default;
};

}  // namespace ruleset
