#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

// Connection states of the tunnel, in this order.
namespace VpnConnection {
Q_NAMESPACE
enum class State { disconnected, connecting, connected, disconnecting };
Q_ENUM_NS(State)
}  // namespace VpnConnection

using VpnConnectionState = VpnConnection::State;

// "disconnected", "connecting", ...
QString vpnConnectionStateName(VpnConnectionState state);
// "VpnConnectionState.connected", for diagnostics.
QString vpnConnectionStateText(VpnConnectionState state);

// One immutable snapshot of the tunnel. Totals and speeds are non-zero only in snapshots of the traffic
// poll; speeds are bytes per poll interval.
struct VpnStatus {
    VpnConnectionState state = VpnConnectionState::disconnected;
    qint64 uploadTotal = 0;
    qint64 downloadTotal = 0;
    qint64 uploadSpeed = 0;
    qint64 downloadSpeed = 0;
    // Connections the core listed at the poll; traffic stalls when some are open and the totals stay put.
    int connectionCount = 0;
    std::optional<std::chrono::milliseconds> connectedDuration;
    std::optional<QString> serverName;

    // A copy with `state` and `serverName` replaced when given.
    VpnStatus copyWith(std::optional<VpnConnectionState> newState = std::nullopt,
                       std::optional<QString> newServerName = std::nullopt) const;

    bool operator==(const VpnStatus&) const = default;
};

Q_DECLARE_METATYPE(VpnStatus)
