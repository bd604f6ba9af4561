#pragma once

#include <optional>
#include <string>

#include "platform/state_directory.h"

// The system firewall as the traffic block uses it: a ruleset loaded whole in one transaction, and
// whether the block's table is there. On Linux this is nft, root's own program, run with fixed arguments
// on a file of the state directory; on macOS the same entry points load and flush a pf anchor
// (docs/macos.md). The rules are text this helper built itself from validated values.
class FirewallRules {
public:
    FirewallRules(std::string programPath, const StateDirectory& state)
        : programPath_(std::move(programPath)), state_(state) {}

    // Loads `rules`; the reason when they were not taken.
    std::optional<std::string> load(const std::string& rules) const;
    // Whether the traffic block's table is in the firewall now.
    bool holdsBlockTable() const;

private:
    static constexpr const char* rulesName = "traffic-block.nft";

    std::string programPath_;
    const StateDirectory& state_;
};
