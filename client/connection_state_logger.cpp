/*
 * Turns each change of VPN connection state into one line in the user's log; a repeated state
 * writes nothing, and the last state seen is kept to tell repeats apart.
 */
#include "connection_state_logger.h"

#include "services/log_service.h"

void ConnectionStateLogger::onStatus(VpnConnectionState state, const std::optional<QString>& serverName) {
    if (_lastState == state) return;
    switch (state) {
        case VpnConnectionState::connecting:
            if (serverName && !serverName->isEmpty())
                _log.add("Connecting to " + *serverName + " ...", LogLevel::info);
            else
                _log.add("Connecting ...", LogLevel::info);
            break;
        case VpnConnectionState::connected:
            _log.add("Connected", LogLevel::info);
            break;
        case VpnConnectionState::disconnecting:
            _log.add("Disconnecting ...", LogLevel::info);
            break;
        case VpnConnectionState::disconnected:
            // A disconnect is logged, as an error, only after some earlier state was seen; a first
            // status of disconnected stays silent.
            if (_lastState) _log.add("Disconnected", LogLevel::error);
            break;
    }
    _lastState = state;
}
