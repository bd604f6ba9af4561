#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>

#include "nodes/protocol_verdict.h"
#include "tunnel/engine/outbound_delay.h"

// One server to time through the running tunnel core: its node id and the tag of its outbound.
struct OutboundDelayTarget {
    int id = -1;
    QString tag;
};

using OutboundDelayTest = std::function<QCoro::Task<OutboundDelay>(QString tag)>;

// Runs `test` for every target, at most `maxInFlight` at a time, and reports each real verdict to
// `onResult` (no call when the core gave no verdict). Every test makes
// the core open a connection through a server on the user's network: a long list at once would be a
// burst the core and the network queue, and the queueing would be counted into the figures.
[[nodiscard]] QCoro::Task<void> probeOutboundDelays(QList<OutboundDelayTarget> targets,
                                                    OutboundDelayTest test, int maxInFlight,
                                                    ProtocolResultHandler onResult);
