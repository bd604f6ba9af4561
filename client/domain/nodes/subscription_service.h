#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QTimer>
#include <chrono>
#include <optional>

#include "core/observable.h"
#include "nodes/latency_probe.h"
#include "nodes/protocol_probe.h"
#include "nodes/protocol_verdict.h"
#include "nodes/server_node.h"

class PreferenceStore;
class TunnelLatency;

// The nodes the user can connect through, the selected one and their latencies: from a TCP connect
// probe, or while a tunnel is up from the tunnel core (see TunnelLatency). With protocol tests on, each
// server also gets a protocol verdict: whether a real request got through it (see ProtocolProbe). The
// selection follows the server (ServerNode::identityKey) across refreshes and restarts ("selected_node_key");
// a preference file written before the key was stored has only the position ("selected_node_id").
class SubscriptionService : public Observable {
    Q_OBJECT
    // The selected node's id, -1 when none is selected.
    Q_PROPERTY(int selectedNodeId READ selectedNodeId NOTIFY changed)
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

    // While set, a probe asks `tunnel` whether the machine's connects are captured, and if so measures
    // through it. The owner clears it before `tunnel` goes.
    void setTunnelLatency(TunnelLatency* tunnel) { tunnel_ = tunnel; }
    // While set, a probe outside a tunnel with protocol tests on also has `probe` send a request through
    // every server, beside the TCP connects. The owner clears it before `probe` goes.
    void setProtocolProbe(ProtocolProbe* probe) { protocolProbe_ = probe; }
    // Whether probes give the servers protocol verdicts (the setting; on unless told otherwise). Taken
    // at the start of each probe.
    void setTestThroughProtocol(bool enabled) { testThroughProtocol_ = enabled; }

    // Reads the stored selection.
    [[nodiscard]] QCoro::Task<void> initialize();
    // Replaces the list, numbers it, and keeps the selected server or restores the stored one.
    void setNodes(QList<ServerNode> list);
    // Empties the list, its selection and its latencies; the stored choice stays for the next list.
    void clearNodes();
    // Selects a node of the list, or nothing, and stores the choice.
    void selectNode(const std::optional<ServerNode>& node);
    // Selects the node the tunnel moved to without the user, so that it is shown as the one in use; the
    // stored choice stays the user's.
    void showNodeInUse(const ServerNode& node);
    // Probes every node (a bounded number at a time) and records each result as it arrives; the results
    // since the last batch are announced together, by `latenciesMeasured` and then `changed`, at most
    // once per result batch period. While a tunnel captures connects, the figures measured before stay
    // until the tunnel core's delay test replaces them. Protocol verdicts arrive in the same batches;
    // the earlier ones stay until replaced, and those the probe did not give again go at its end. Does
    // nothing while a probe runs or when there are no nodes.
    [[nodiscard]] QCoro::Task<void> pingAllNodes();

    const QList<ServerNode>& nodes() const { return nodes_; }
    const std::optional<ServerNode>& selectedNode() const { return selectedNode_; }
    const QMap<int, std::optional<int>>& latencies() const { return latencies_; }
    // By node id; a node without an entry has no verdict (not tested, untestable, or tests are off).
    const QMap<int, ProtocolVerdict>& protocolVerdicts() const { return protocolVerdicts_; }
    bool isPinging() const { return isPinging_; }
    std::optional<int> savedNodeId() const { return savedNodeId_; }
    const std::optional<QString>& savedNodeKey() const { return savedNodeKey_; }
    // Advanced by every `setNodes`: a list of the same length may still hold other servers.
    quint64 nodesRevision() const { return nodesRevision_; }

    int selectedNodeId() const { return selectedNode_ ? selectedNode_->id : -1; }
    // For screens: select by list position (-1 clears the selection; other unknown ids are ignored),
    // and start a probe without waiting for it.
    Q_INVOKABLE void selectNodeById(int id);
    void startPing();

signals:
    // The ids of the nodes whose result arrived since the last batch, in ascending order. Emitted just
    // before the batch's `changed`.
    void latenciesMeasured(const QList<int>& ids);
    // The ids of the nodes whose protocol verdict came, went or turned since the last batch, in
    // ascending order; nothing for a verdict given again unchanged. Emitted with the batch, before its
    // `changed`.
    void protocolVerdictsChanged(const QList<int>& ids);

private:
    void _announceMeasured();
    void _startBatch();
    void _setVerdict(int id, ProtocolVerdict verdict);
    // Removes the verdicts of the nodes not in `confirmed`.
    void _keepVerdicts(const QSet<int>& confirmed);
    QString _verdictSummary() const;
    static void _assignNodeIds(QList<ServerNode>& list);
    void _persistSelectedNode(const std::optional<ServerNode>& node);
    // The node of the list that the stored selection names, if any.
    std::optional<ServerNode> _storedSelection() const;
    QString _latencyText() const;

    PreferenceStore& store_;
    LatencyProbe latencyProbe_;
    QList<ServerNode> nodes_;
    std::optional<ServerNode> selectedNode_;
    QMap<int, std::optional<int>> latencies_;
    bool isPinging_ = false;
    std::optional<int> savedNodeId_;
    std::optional<QString> savedNodeKey_;
    TunnelLatency* tunnel_ = nullptr;
    ProtocolProbe* protocolProbe_ = nullptr;
    bool testThroughProtocol_ = true;
    QMap<int, ProtocolVerdict> protocolVerdicts_;
    quint64 nodesRevision_ = 0;
    // Results recorded but not yet announced, and the timer that announces them.
    QList<int> measuredIds_;
    QList<int> changedVerdictIds_;
    QTimer resultBatch_;
};
