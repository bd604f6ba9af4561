#pragma once

#include <QString>
#include <QUrl>
#include <chrono>

#include "core/clock.h"
#include "core/deliverable_settings.h"
#include "core_output.h"

// Periods and limits of the engine. The defaults are the product's; tests shorten them.
struct DesktopVpnEngineOptions {
    QUrl controllerUrl{QStringLiteral("http://127.0.0.1:9090")};
    // The controller is asked at once, then after readinessFirstDelay, the wait doubling up to
    // readinessInterval: a core that starts in tens of milliseconds is seen then, not after a fixed wait.
    // It gets readinessAttempts × readinessInterval of waiting in all.
    std::chrono::milliseconds readinessFirstDelay{5};
    std::chrono::milliseconds readinessInterval{200};
    int readinessAttempts = 75;
    std::chrono::milliseconds readinessProbeLimit{1000};
    std::chrono::milliseconds pollPeriod{1000};
    std::chrono::milliseconds pollLimit{2000};
    // How often the size of the tunnel core's output file is checked, and the size it is kept under.
    std::chrono::milliseconds outputCheckPeriod = core_output::sizeCheckPeriod;
    qint64 outputSizeLimit = static_cast<qint64>(core_output::sizeLimit);
    std::chrono::milliseconds shutdownCleanupLimit{5000};
    std::chrono::milliseconds closeConnectionsLimit{1000};
    std::chrono::milliseconds modeRequestLimit{2000};
    std::chrono::milliseconds modeVerifyDelay{200};
    std::chrono::milliseconds modeRetryDelay{500};
    std::chrono::milliseconds selectorRequestLimit{3000};
    // The page the core's delay test asks for through each outbound while connected. Only an https://
    // address is used as given: the core replaces any other with a built-in host of its own.
    QUrl delayTestUrl{DeliverableSettings::current().delayTestUrl};
    // The core's own limit for one delay test; it reads the figure as a 16-bit number.
    std::chrono::milliseconds delayTestLimit{5000};
    Clock* clock = &Clock::system();
};
