/*
 * Loads a ruleset by writing it to a file in the state directory and running nft -f on it, turning
 * each failure into a readable reason. It checks for the block's table by listing it.
 */
#include "platform/firewall_rules.h"

#include <chrono>

#include "platform/command_output.h"
#include "platform/trusted_path.h"
#include "traffic_block.h"

namespace {

constexpr std::chrono::seconds nftLimit{10};

}  // namespace

std::optional<std::string> FirewallRules::load(const std::string& rules) const {
    if (auto why = untrustedBecause(programPath_, TrustedKind::executable))
        return "nft is not installed: " + programPath_ + " (" + *why + ")";
    if (auto error = state_.writeFile(rulesName, rules)) return "cannot write the rules: " + *error;
    const auto ran = runCommand(programPath_, {"-f", state_.filePath(rulesName)}, nftLimit);
    // The file is removed before the outcome is judged, so it goes whether nft succeeded, failed
    // or never ran.
    state_.removeFile(rulesName);
    if (!ran) return programPath_ + " did not run or did not end";
    if (ran->exitCode != 0) return "nft refused the rules (exit code " + std::to_string(ran->exitCode) + ")";
    return std::nullopt;
}

bool FirewallRules::holdsBlockTable() const {
    const auto listed = runCommand(
        programPath_,
        {"list", "table", std::string(traffic_block::tableFamily), std::string(traffic_block::tableName)},
        nftLimit);
    // A run that failed or timed out counts as the table being absent.
    return listed && listed->exitCode == 0;
}
