#pragma once

#include <chrono>

#include "tunnel/engine/desktop_vpn_engine.h"

// Engine periods shortened so that tests against the stand-in tunnel core run in fractions of a second;
// the readiness budget stays about five seconds so a loaded machine still gets there.
inline DesktopVpnEngineOptions fastEngineOptions() {
    using namespace std::chrono_literals;
    DesktopVpnEngineOptions options;
    options.readinessInterval = 20ms;
    options.readinessAttempts = 250;
    options.pollPeriod = 50ms;
    options.modeVerifyDelay = 10ms;
    options.modeRetryDelay = 20ms;
    return options;
}

// The same with the traffic poll an hour apart: only the check after a resume notices a wedged core.
inline DesktopVpnEngineOptions unwatchedEngineOptions() {
    DesktopVpnEngineOptions options = fastEngineOptions();
    options.pollPeriod = std::chrono::hours(1);
    return options;
}
