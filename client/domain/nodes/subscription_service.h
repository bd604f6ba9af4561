#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <chrono>
#include <optional>

#include "core/observable.h"
#include "nodes/latency_probe.h"
#include "nodes/server_node.h"

class PreferenceStore;

// The nodes the user can connect through, the selected one and their latencies from a TCP connect
// probe. Within a run the selection follows the server (name, host and uuid) across refreshes; across
// restarts it is restored by position, the only thing stored ("selected_node_id").
class SubscriptionService : public Observable {
    Q_OBJECT
    // The selected node's id, -1 when none is selected.
    Q_PROPERTY(int selectedNodeId READ selectedNodeId NOTIFY changed)
    Q_PROPERTY(bool isPinging READ isPinging NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};

    explicit SubscriptionService(PreferenceStore& store,
                                 std::chrono::milliseconds connectTimeout = kConnectTimeout,
                                 QObject* parent = nullptr);

    // Reads the stored selection.
    [[nodiscard]] QCoro::Task<void> initialize();
    // Replaces the list, numbers it, and keeps the selected server or restores the stored position.
    void setNodes(QList<ServerNode> list);
    // Selects a node of the list, or nothing, and stores the choice.
    void selectNode(const std::optional<ServerNode>& node);
    // Probes every node (a bounded number at a time, see LatencyProbe) and records each result as it
    // arrives. Does nothing while a probe runs or when there are no nodes.
    [[nodiscard]] QCoro::Task<void> pingAllNodes();

    const QList<ServerNode>& nodes() const { return nodes_; }
    const std::optional<ServerNode>& selectedNode() const { return selectedNode_; }
    const QMap<int, std::optional<int>>& latencies() const { return latencies_; }
    bool isPinging() const { return isPinging_; }
    std::optional<int> savedNodeId() const { return savedNodeId_; }

    int selectedNodeId() const { return selectedNode_ ? selectedNode_->id : -1; }
    // For screens: select by list position (-1 clears the selection; other unknown ids are ignored),
    // and start a probe without waiting for it.
    Q_INVOKABLE void selectNodeById(int id);
    void startPing();

private:
    static void _assignNodeIds(QList<ServerNode>& list);
    void _persistSelectedNode(std::optional<int> id);
    QString _latencyText() const;

    PreferenceStore& store_;
    LatencyProbe latencyProbe_;
    QList<ServerNode> nodes_;
    std::optional<ServerNode> selectedNode_;
    QMap<int, std::optional<int>> latencies_;
    bool isPinging_ = false;
    std::optional<int> savedNodeId_;
};
