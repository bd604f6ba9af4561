#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rule_set.h"

namespace ruleset {

// The tunnel core's binary rule-set file: "SRS", a version byte, then a zlib stream holding the rules.
// encodeSrs writes version 1, which every release since rule sets exist reads; decodeSrs reads versions
// 1 and 2. Both throw SrsError.
std::vector<std::uint8_t> encodeSrs(const RuleSet& ruleSet);
RuleSet decodeSrs(std::span<const std::uint8_t> file);

// The uncompressed payload (rule count and rules), for tests that compare layouts byte for byte.
std::vector<std::uint8_t> encodeSrsPayload(const RuleSet& ruleSet);
std::vector<std::uint8_t> srsPayload(std::span<const std::uint8_t> file);

}  // namespace ruleset
