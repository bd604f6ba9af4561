#pragma once

#include <string>
#include <string_view>

#include "rule_set.h"

namespace ruleset {

// The text form our rule sets are kept in: one entry per line, a kind and a value separated by white
// space, "#" starting a comment. Kinds: domain (an exact name), domain_suffix (the name and every name
// below it; with a leading dot only the names below), domain_keyword, domain_regex, and ip_cidr (an
// address with an optional prefix length). All entries form one rule.
//
// parseSourceList throws SrsError naming the line of the first wrong entry. formatSourceList writes the
// entries of every rule back, and with one rule its output parses to an equal rule set.
RuleSet parseSourceList(std::string_view text);
std::string formatSourceList(const RuleSet& ruleSet);

}  // namespace ruleset
