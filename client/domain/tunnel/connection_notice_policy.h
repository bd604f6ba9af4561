#pragma once

#include <optional>

#include "tunnel/vpn_status.h"

// What the desktop is told about the tunnel when the user did not ask for the change.
enum class ConnectionNotice {
    // The tunnel was up and ended without the user asking: the core crashed or exited, or a restart
    // (after a resume, a health check, a mode that could not be switched in place) did not connect.
    unexpectedDisconnect,
    // The same, under the traffic block: the machine is cut off until the user reconnects or
    // disconnects. Said in place of the disconnect, never beside it.
    trafficBlocked,
};

// What the VPN service shows at one moment.
struct TunnelObservation {
    VpnConnectionState state = VpnConnectionState::disconnected;
    // A start runs: a disconnected state is not its outcome yet.
    bool starting = false;
    bool trafficBlocked = false;
};

// Decides, from the VPN service's successive states, which notice (if any) the latest change deserves.
//
// A notice belongs to an episode: from the moment the tunnel is connected until it ends. It is given
// once, when the tunnel has settled in disconnected (no start running, no restart announced), and only
// when the user did not end the episode: their disconnect, logout or quit ends it silently, and a
// connect of theirs that never got through is shown by the window, not by a notice. The service
// notifies on every traffic poll; observations that change nothing give nothing.
//
// One exception to episodes: a traffic block found in place at the first observation (left by a run
// that ended with the tunnel up) is told at once, since the client may start with its window hidden.
class ConnectionNoticePolicy {
public:
    // A stop was asked for: `endsConnection` for the user's (a start does not follow), false for the
    // stop of a restart, after which the disconnected state is passing.
    void stopRequested(bool endsConnection);
    // The notice this observation calls for, if any.
    std::optional<ConnectionNotice> observe(const TunnelObservation& observation);

private:
    bool observedBefore_ = false;
    // Connected since the user last ended a connection, and not told yet.
    bool wasUp_ = false;
    // A restart's stop came; its start has not begun yet.
    bool restartAnnounced_ = false;
};
