/*
 * Buckets a latency into three tones and builds one server card's latency badge from the probe's
 * state.
 */
#include "ui/latency_badge.h"

LatencyTone latencyTone(int milliseconds) {
    // Bounds are inclusive: 100 is fast, 101 to 200 medium, 201 slow.
    if (milliseconds <= 100) return LatencyTone::fast;
    if (milliseconds <= 200) return LatencyTone::medium;
    return LatencyTone::slow;
}

QColor LatencyBadge::toneColor(LatencyTone tone) {
    switch (tone) {
        case LatencyTone::fast:
            return QColor::fromRgba(0xFF4CAF50);
        case LatencyTone::medium:
            return QColor::fromRgba(0xFFFFA726);
        case LatencyTone::slow:
            break;
    }
    return QColor::fromRgba(0xFFF44336);
}

LatencyBadge LatencyBadge::of(bool pinging, bool hasResult, std::optional<int> latency, bool selected,
                              const QString& timeoutText) {
    // No stored result: a spinner during a probe, otherwise an empty badge.
    if (!hasResult) return pinging ? LatencyBadge{spinner, {}, {}, false} : LatencyBadge{};
    if (latency) {
        const QColor color = selected ? QColor(Qt::white) : toneColor(latencyTone(*latency));
        return {milliseconds, QString::number(*latency) + "ms", color, true};
    }
    QColor white(Qt::white);
    // A timeout on the selected card is white at 70 % opacity; elsewhere it is red.
    white.setAlphaF(0.7);
    return {timeout, timeoutText, selected ? white : toneColor(LatencyTone::slow), false};
}
