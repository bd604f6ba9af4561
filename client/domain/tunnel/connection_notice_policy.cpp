/*
 * Turns each VPN observation into at most one notice. stopRequested tells whether the coming
 * disconnected state is the user's end or a restart's pause, and observe reads those flags.
 */
#include "tunnel/connection_notice_policy.h"

#include <utility>

void ConnectionNoticePolicy::stopRequested(bool endsConnection) {
    if (endsConnection) {
        wasUp_ = false;
        restartAnnounced_ = false;
    } else {
        restartAnnounced_ = true;
    }
}

std::optional<ConnectionNotice> ConnectionNoticePolicy::observe(const TunnelObservation& observation) {
    // Only the very first observation can report a block left from before.
    if (!std::exchange(observedBefore_, true) && observation.trafficBlocked)
        return ConnectionNotice::trafficBlocked;
    switch (observation.state) {
        case VpnConnectionState::connected:
            wasUp_ = true;
            restartAnnounced_ = false;
            return std::nullopt;
        case VpnConnectionState::connecting:
            restartAnnounced_ = false;
            return std::nullopt;
        case VpnConnectionState::disconnecting:
            return std::nullopt;
        case VpnConnectionState::disconnected:
            break;
    }
    // Clearing wasUp_ here gives one notice per episode.
    if (observation.starting || restartAnnounced_ || !std::exchange(wasUp_, false)) return std::nullopt;
    return observation.trafficBlocked ? ConnectionNotice::trafficBlocked
                                      : ConnectionNotice::unexpectedDisconnect;
}
