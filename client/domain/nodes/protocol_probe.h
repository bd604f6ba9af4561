#pragma once

#include <QCoro/QCoroTask>
#include <QList>

#include "nodes/protocol_verdict.h"
#include "nodes/server_node.h"

// Tests servers through their own protocols while no tunnel is up: a real request through each server,
// not only a connect to its port.
class ProtocolProbe {
public:
    virtual ~ProtocolProbe() = default;

    // Sends a request through every node that a tunnel core would take, calling `onResult` with the
    // node's id for each verdict. A node it cannot test gets no call; when it cannot test at all it says
    // why in the log and completes without a call.
    [[nodiscard]] virtual QCoro::Task<void> test(QList<ServerNode> nodes, ProtocolResultHandler onResult) = 0;
};
