/*
 * Turns repeated status reports into log lines, keyed on the last state seen, which onStatus
 * updates after each change.
 */
#include "tunnel/connection_state_logger.h"

#include "logs/log_service.h"

void ConnectionStateLogger::onStatus(VpnConnectionState state, const std::optional<QString>& serverName) {
    if (lastState_ == state) return;
    switch (state) {
        case VpnConnectionState::connecting:
            // A server name that is missing or empty falls back to the bare line.
            if (serverName && !serverName->isEmpty())
                log_.add("Connecting to " + *serverName + " ...", LogLevel::info);
            else
                log_.add("Connecting ...", LogLevel::info);
            break;
        case VpnConnectionState::connected:
            log_.add("Connected", LogLevel::info);
            break;
        case VpnConnectionState::disconnecting:
            log_.add("Disconnecting ...", LogLevel::info);
            break;
        case VpnConnectionState::disconnected:
            // Logged as an error only after some earlier state, so the initial disconnected stays
            // silent.
            if (lastState_) log_.add("Disconnected", LogLevel::error);
            break;
    }
    lastState_ = state;
}
