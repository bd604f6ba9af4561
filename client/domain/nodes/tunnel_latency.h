#pragma once

#include <QCoro/QCoroTask>
#include <QList>

#include "nodes/protocol_verdict.h"
#include "nodes/server_node.h"

// Latency figures for while a tunnel is up. The tunnel captures this machine's own connects and its
// stack completes every handshake itself, so a TCP connect to a server then times the tunnel (0 ms),
// not the server: figures have to come from the running tunnel core instead.
class TunnelLatency {
public:
    virtual ~TunnelLatency() = default;

    // True while a tunnel may capture this machine's connects (connecting, connected, disconnecting).
    virtual bool capturesConnects() const = 0;
    // Measures `nodes` through the running tunnel core, calling `onResult` with the node's id for each
    // real verdict (a figure only when the request passed). A node the core cannot measure (not in its
    // document, the core not answering, not connected) gets no call.
    [[nodiscard]] virtual QCoro::Task<void> measure(QList<ServerNode> nodes,
                                                    ProtocolResultHandler onResult) = 0;
};
