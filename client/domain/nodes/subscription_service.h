#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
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
    // One map per node: id, name, nameZh, nameEn, region, flag, host, port, protocol.
    Q_PROPERTY(QVariantList nodes READ nodeList NOTIFY changed)
    // The selected node's id, -1 when none is selected.
    Q_PROPERTY(int selectedNodeId READ selectedNodeId NOTIFY changed)
    // Node id (as text) to milliseconds, or to null when the node did not answer in time; a node
    // without an entry has not been measured.
    Q_PROPERTY(QVariantMap latencies READ latencyMap NOTIFY changed)
    Q_PROPERTY(bool isPinging READ isPinging NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};
    // Results of a probe are handed on together at most this often: one frame at the window's animation
    // rate. Thousands of results one by one kept a list showing them busy for the whole probe.
    static constexpr std::chrono::milliseconds kResultBatchPeriod{33};

    explicit SubscriptionService(PreferenceStore& store,
                                 std::chrono::milliseconds connectTimeout = kConnectTimeout,
                                 std::chrono::milliseconds resultBatchPeriod = kResultBatchPeriod,
                                 QObject* parent = nullptr);

    // Reads the stored selection.
    [[nodiscard]] QCoro::Task<void> initialize();
    // Replaces the list, numbers it, and keeps the selected server or restores the stored position.
    void setNodes(QList<ServerNode> list);
    // Selects a node of the list, or nothing, and stores the choice.
    void selectNode(const std::optional<ServerNode>& node);
    // Probes every node (a bounded number at a time, see LatencyProbe) and records each result as it
    // arrives; the results since the last batch are announced together, by `latenciesMeasured` and then
    // `changed`, at most once per result batch period. Does nothing while a probe runs or when there are
    // no nodes.
    [[nodiscard]] QCoro::Task<void> pingAllNodes();

    const QList<ServerNode>& nodes() const { return nodes_; }
    const std::optional<ServerNode>& selectedNode() const { return selectedNode_; }
    const QMap<int, std::optional<int>>& latencies() const { return latencies_; }
    bool isPinging() const { return isPinging_; }
    std::optional<int> savedNodeId() const { return savedNodeId_; }
    // Advanced by every `setNodes`: a list of the same length may still hold other servers.
    quint64 nodesRevision() const { return nodesRevision_; }

    QVariantList nodeList() const;
    int selectedNodeId() const { return selectedNode_ ? selectedNode_->id : -1; }
    QVariantMap latencyMap() const;
    // For screens: select by list position (-1 clears the selection; other unknown ids are ignored),
    // and start a probe without waiting for it.
    Q_INVOKABLE void selectNodeById(int id);
    Q_INVOKABLE void startPing();

signals:
    // The ids of the nodes whose result arrived since the last batch, in ascending order. Emitted just
    // before the batch's `changed`.
    void latenciesMeasured(const QList<int>& ids);

private:
    void _announceMeasured();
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
    quint64 nodesRevision_ = 0;
    // Results recorded but not yet announced, and the timer that announces them.
    QList<int> measuredIds_;
    QTimer resultBatch_;
};
