#pragma once

#include <QColor>
#include <QString>
#include <optional>

// How fast a server answered, by the thresholds the server list colours by.
enum class LatencyTone { fast, medium, slow };

// 100 ms and less is fast, up to 200 ms medium, above that slow.
LatencyTone latencyTone(int milliseconds);

// What the latency place at the right of a server card shows: nothing, a spinner while the node waits
// for its probe, its time in milliseconds, or the timeout text. The look follows the card: white on the
// selected (brand-coloured) card, the tone colour on a white one.
struct LatencyBadge {
    enum Kind { nothing, spinner, milliseconds, timeout };

    Kind kind = nothing;
    QString text;
    QColor color;
    bool bold = false;

    // `pinging`: a probe of all nodes runs. `hasResult`: the probe stored an entry for the node, `latency`
    // its time or none when the node did not answer. A node still waiting during a probe shows the spinner.
    static LatencyBadge of(bool pinging, bool hasResult, std::optional<int> latency, bool selected,
                           const QString& timeoutText);

    static QColor toneColor(LatencyTone tone);

    bool operator==(const LatencyBadge&) const = default;
};
