#pragma once

#include <QString>
#include <QUrl>
#include <chrono>

#include "core/clock.h"

// Periods and limits of the engine. The defaults are the product's; tests shorten them.
struct DesktopVpnEngineOptions {
    QUrl controllerUrl{QStringLiteral("http://127.0.0.1:9090")};
    std::chrono::milliseconds readinessInterval{200};
    int readinessAttempts = 75;
    std::chrono::milliseconds readinessProbeLimit{1000};
    std::chrono::milliseconds monitorPeriod{3000};
    std::chrono::milliseconds pollPeriod{1000};
    std::chrono::milliseconds pollLimit{2000};
    // Between two looks for a stopping tunnel core (leftover check, clean-up, shutdown).
    std::chrono::milliseconds stopCheckInterval{500};
    std::chrono::milliseconds shutdownCleanupLimit{5000};
    std::chrono::milliseconds closeConnectionsLimit{1000};
    std::chrono::milliseconds modeRequestLimit{2000};
    std::chrono::milliseconds modeVerifyDelay{200};
    std::chrono::milliseconds modeRetryDelay{500};
    std::chrono::milliseconds selectorRequestLimit{3000};
    Clock* clock = &Clock::system();
};
