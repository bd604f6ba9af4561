#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>

#include "nodes/server_node.h"

class PrivilegedChannel;

// The client's side of the traffic block: which addresses it lets through, and whether one is in place.
//
// The servers are named by host names, and under the block the core could not ask a resolver for them
// without a hole. So before each connect every name is resolved here and the node is handed to the core
// with the address in place of the name (the name stays the TLS server name and the WebSocket host); the
// block lets exactly those addresses through. Answers are remembered: a reconnect under a block already
// in place cannot reach a resolver, and takes the addresses it had.
//
// A marker file in the application-support directory says that a block is in place, so that a client
// started after a crash knows the machine is still cut off and says so before anything else.
class TrafficBlockGuard {
public:
    // `markerPath`: the marker file; `resolveLimit`: how long names may take to resolve, all together.
    TrafficBlockGuard(PrivilegedChannel& channel, QString markerPath,
                      std::chrono::milliseconds resolveLimit = std::chrono::seconds(5));

    // Whether a block is in place as far as this client knows (its own, or one left by an earlier run).
    bool isActive() const { return active_; }

    // `nodes` with each host name replaced by an address it resolves to (an address stays as it is); a
    // name that does not resolve is kept, and the core cannot reach that server under the block.
    [[nodiscard]] QCoro::Task<QList<ServerNode>> pinAddresses(QList<ServerNode> nodes);
    // Puts the block in place for the addresses among `nodes`' hosts. Raises AppError when it is not.
    [[nodiscard]] QCoro::Task<void> apply(QList<ServerNode> nodes, bool localNetwork);
    // Removes the block, whether this run or an earlier one put it. Raises AppError when it stays.
    [[nodiscard]] QCoro::Task<void> release();

private:
    PrivilegedChannel& channel_;
    QString markerPath_;
    std::chrono::milliseconds resolveLimit_;
    bool active_ = false;
    QHash<QString, QString> resolved_;
};

// The addresses among `nodes`' hosts that the block can let through, each once in its canonical form, in
// the order first seen.
QStringList serverAddresses(const QList<ServerNode>& nodes);
