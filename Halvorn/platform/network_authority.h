#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/peer_credentials.h"

// Who may change this computer's network through the helper, that is, start a tunnel core that routes
// every user's traffic. Root always may. Any other user may when polkit authorises the very process that
// asked for `actionIdentifier`, as system network services decide (the shipped policy allows the active
// local session and asks an administrator otherwise, which a helper cannot ask for). Where no polkit
// authority answers (no polkit checker installed, or one that ends without an answer), membership of
// the group `groupName` decides, with the peer's groups as the kernel recorded them when it connected.
//
// The checker runs as a child of root with fixed arguments built only from what the kernel told of the
// peer (process id, its start time and user), never from anything the client sent.
class NetworkAuthority {
public:
    struct Settings {
        std::string actionIdentifier;
        std::string groupName;
        // polkit's checking program (pkcheck), which must be root's own like every program the helper runs.
        std::string checkerPath = "/usr/bin/pkcheck";
        std::chrono::milliseconds checkLimit{5000};
    };

    explicit NetworkAuthority(Settings settings) : settings_(std::move(settings)) {}

    // None when `peer` may change the network; otherwise why not, as a user can read it ("user 1001 is
    // not in the group tunvexa and no polkit authority answered for ..."). Runs the polkit checker for
    // any user but root, so it may take up to the check limit.
    std::optional<std::string> refusalFor(const PeerCredentials& peer) const;

private:
    enum class PolkitAnswer { authorised, refused, needsAuthentication, none };

    PolkitAnswer askPolkit(const PeerCredentials& peer, const std::string& startTime) const;
    // None when `peer` is in the group; otherwise why not.
    std::optional<std::string> outsideGroupBecause(const PeerCredentials& peer) const;

    const Settings settings_;
};
