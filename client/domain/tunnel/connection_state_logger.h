#pragma once

#include <QString>
#include <optional>

#include "tunnel/vpn_status.h"

class LogService;

// Adds one log line per change of the connection state ("Connecting to Tokyo ...", "Connected",
// "Disconnecting ...", "Disconnected"). The VPN service notifies on every traffic poll; only a state
// that differs from the last one seen adds a line, and the first "disconnected" adds none.
class ConnectionStateLogger {
public:
    explicit ConnectionStateLogger(LogService& log) : log_(log) {}

    void onStatus(VpnConnectionState state, const std::optional<QString>& serverName);

private:
    LogService& log_;
    std::optional<VpnConnectionState> lastState_;
};
