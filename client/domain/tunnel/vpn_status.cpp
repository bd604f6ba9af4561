/*
 * Gives each tunnel state its enum key as text and makes partial copies of a status snapshot.
 */
#include "tunnel/vpn_status.h"

#include <QMetaEnum>

QString vpnConnectionStateName(VpnConnectionState state) {
    // The key comes from the Qt meta-enum, so a value outside the enum yields an empty string.
    return QString::fromLatin1(QMetaEnum::fromType<VpnConnectionState>().valueToKey(static_cast<int>(state)));
}

QString vpnConnectionStateText(VpnConnectionState state) {
    return "VpnConnectionState." + vpnConnectionStateName(state);
}

VpnStatus VpnStatus::copyWith(std::optional<VpnConnectionState> newState,
                              std::optional<QString> newServerName) const {
    VpnStatus copy = *this;
    if (newState) copy.state = *newState;
    // An empty `newServerName` keeps the old name, so this method cannot clear the server name.
    if (newServerName) copy.serverName = std::move(newServerName);
    return copy;
}
