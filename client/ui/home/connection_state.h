#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "tunnel/vpn_status.h"

// The tunnel's connection state as QML names it: `ConnectionState.Connected`. The domain's own enum
// cannot serve, since QML reaches only enum values that begin with a capital letter.
namespace ConnectionState {
Q_NAMESPACE
QML_ELEMENT

enum Value { Disconnected, Connecting, Connected, Disconnecting };
Q_ENUM_NS(Value)

constexpr Value of(VpnConnectionState state) {
    switch (state) {
        case VpnConnectionState::connecting:
            return Connecting;
        case VpnConnectionState::connected:
            return Connected;
        case VpnConnectionState::disconnecting:
            return Disconnecting;
        case VpnConnectionState::disconnected:
            break;
    }
    return Disconnected;
}

}  // namespace ConnectionState
