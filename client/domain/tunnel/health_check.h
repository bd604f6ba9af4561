#pragma once

#include <QString>
#include <optional>

// What one health check of the connected tunnel found: whether a small request got through the selected
// server (and how long it took), and whether the tunnel core answered its controller at all.
struct HealthCheck {
    enum class Verdict {
        stable,         // the request got through within the slow threshold
        slow,           // it got through, but took longer than the slow threshold
        serverFailing,  // the core answered, but the request through the server failed or timed out
        coreSilent,     // the core did not answer its controller within the check's time limit
    };
    Verdict verdict = Verdict::stable;
    // The delay of this check's request; none when it did not get through.
    std::optional<int> delayMs;
    // The server the check went through (the selected one).
    QString serverName;
};
