/*
 * Holds the node list, the selected node, the latency figures and the protocol verdicts, and runs
 * the probes that fill them. setNodes numbers the list by position, drops every figure and pending
 * result, and restores the selection from the stored server key and position; selectNode stores a
 * choice, showNodeInUse does not. pingAllNodes measures either through the tunnel core or with the
 * TCP connect probe beside the protocol probe. Each result enters the maps at once while its id
 * waits in a queue that the single-shot batch timer announces; nodesRevision_ keeps a probe of a
 * replaced list from leaving verdicts on the new one.
 */
#include "nodes/subscription_service.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/app_error.h"
#include "core/detached_task.h"
#include "nodes/tunnel_latency.h"
#include "settings/preference_store.h"

namespace {
// The position key holds the node id and the server key its identityKey; _persistSelectedNode
// writes or removes both together.
const QString kSelectedPositionKey = QStringLiteral("selected_node_id");
const QString kSelectedServerKey = QStringLiteral("selected_node_key");
}  // namespace

SubscriptionService::SubscriptionService(PreferenceStore& store, std::chrono::milliseconds connectTimeout,
                                         std::chrono::milliseconds resultBatchPeriod, QObject* parent)
    : Observable(parent), store_(store), latencyProbe_(connectTimeout) {
    resultBatch_.setSingleShot(true);
    resultBatch_.setInterval(resultBatchPeriod);
    // The timer is single-shot and _startBatch only starts it when idle, so the first result after
    // an announcement fixes the next one: with 33 ms, results at 0, 10 and 30 ms go out together
    // at about 33 ms.
    connect(&resultBatch_, &QTimer::timeout, this, [this] {
        _announceMeasured();
        emit changed();
    });
}

// Read once here; afterwards _persistSelectedNode keeps these fields in step with the store, so
// later lookups never read the store again.
QCoro::Task<void> SubscriptionService::initialize() {
    if (const auto id = store_.getInt(kSelectedPositionKey)) savedNodeId_ = int(*id);
    savedNodeKey_ = store_.getString(kSelectedServerKey);
    co_return;
}

void SubscriptionService::setNodes(QList<ServerNode> list) {
    // Ids are list positions, so figures and verdicts keyed by the old ids would name other
    // servers; that is why every map and queue is emptied below.
    _assignNodeIds(list);
    nodes_ = std::move(list);
    // A probe still running for the old list compares this revision before recording or pruning
    // verdicts, and so drops its own.
    ++nodesRevision_;
    latencies_.clear();
    protocolVerdicts_.clear();
    // Results not yet announced belong to the list just replaced.
    measuredIds_.clear();
    changedVerdictIds_.clear();
    resultBatch_.stop();
    // Cleared so a probe of the new list can start even while the old one's coroutine has not yet
    // ended.
    isPinging_ = false;
    // The selection made in this run was stored too, so one lookup serves a refresh and a restart.
    selectedNode_ = _storedSelection();
    if (selectedNode_)
        qCInfo(lcNodes).noquote() << QStringLiteral("[Sub] Restored selected node %1: %2")
                                         .arg(savedNodeKey_ ? "by server" : "by position",
                                              QString::number(selectedNode_->id));
    qCInfo(lcNodes).noquote() << QStringLiteral("[Sub] Set %1 nodes from WHMCS").arg(nodes_.size());
    emit changed();
}

// Unlike selectNode(nullopt), the saved key and position are left as they are, so the next
// setNodes can restore them.
void SubscriptionService::clearNodes() {
    nodes_.clear();
    ++nodesRevision_;
    measuredIds_.clear();
    changedVerdictIds_.clear();
    resultBatch_.stop();
    selectedNode_.reset();
    latencies_.clear();
    protocolVerdicts_.clear();
    isPinging_ = false;
    qCInfo(lcNodes).noquote() << QStringLiteral("[Sub] Cleared the nodes");
    emit changed();
}

void SubscriptionService::selectNode(const std::optional<ServerNode>& node) {
    selectedNode_ = node;
    _persistSelectedNode(node);
    emit changed();
}

// Nothing is stored, so the next setNodes restores the user's stored choice and not this node.
void SubscriptionService::showNodeInUse(const ServerNode& node) {
    selectedNode_ = node;
    emit changed();
}

// Example without a key: saved position 2 in a two-node list finds nothing.
std::optional<ServerNode> SubscriptionService::_storedSelection() const {
    if (!savedNodeKey_) {
        // A preference file written before the server was stored: its position is all there is.
        if (savedNodeId_ && *savedNodeId_ >= 0 && *savedNodeId_ < nodes_.size()) return nodes_[*savedNodeId_];
        return std::nullopt;
    }
    // Of servers listed twice alike, the one at the stored position, else the first.
    std::optional<ServerNode> found;
    // Example: key K saved at position 3; K listed at 1 and 4 gives node 1, K listed at 1 and 3
    // gives node 3. An empty saved position never matches an id.
    for (const ServerNode& node : nodes_) {
        if (node.identityKey() != *savedNodeKey_) continue;
        if (node.id == savedNodeId_) return node;
        if (!found) found = node;
    }
    return found;
}

// Ids equal list positions here because _assignNodeIds numbered the list from 0.
void SubscriptionService::selectNodeById(int id) {
    if (id < 0)
        selectNode(std::nullopt);
    else if (id < nodes_.size())
        selectNode(nodes_[id]);
}

void SubscriptionService::startPing() {
    // The task is detached, so the caller does not wait for the probe to end.
    detach(pingAllNodes(), lcNodes(), QStringLiteral("[Sub] "));
}

void SubscriptionService::_assignNodeIds(QList<ServerNode>& list) {
    for (qsizetype i = 0; i < list.size(); ++i) list[i].id = int(i);
}

void SubscriptionService::_persistSelectedNode(const std::optional<ServerNode>& node) {
    // A node with a negative id is treated as no selection: both stored keys are removed.
    const bool listed = node && node->id >= 0;
    savedNodeId_ = listed ? std::optional(node->id) : std::nullopt;
    savedNodeKey_ = listed ? std::optional(node->identityKey()) : std::nullopt;
    // A store failure is only logged; the selection in memory stays as set.
    try {
        if (listed) {
            store_.setString(kSelectedServerKey, *savedNodeKey_);
            store_.setInt(kSelectedPositionKey, *savedNodeId_);
        } else {
            store_.remove(kSelectedServerKey);
            store_.remove(kSelectedPositionKey);
        }
    } catch (const AppError& e) {
        qCWarning(lcNodes).noquote() << "[Sub] " + AppError::textOf(e);
    }
}

QCoro::Task<void> SubscriptionService::pingAllNodes() {
    if (isPinging_ || nodes_.isEmpty()) co_return;
    isPinging_ = true;
    // Inside a tunnel a connect reads the tunnel's own answer: the figures measured outside stay until
    // the tunnel core's own measure replaces them.
    const bool throughTunnel = tunnel_ && tunnel_->capturesConnects();
    // Verdicts come from the running core's delay test, else from the protocol probe when there is one.
    const bool throughProtocol = testThroughProtocol_ && (throughTunnel || protocolProbe_);
    // Outside a tunnel the previous figures go at once, so no figure of an earlier probe stands
    // beside the new ones.
    if (!throughTunnel) latencies_.clear();
    emit changed();

    // Ids are queued without removing duplicates; _announceMeasured sorts them but does not make
    // them unique.
    const LatencyProbe::ResultHandler record = [this](int id, std::optional<int> ms) {
        latencies_[id] = ms;
        measuredIds_.append(id);
        _startBatch();
    };
    // Verdicts count only for the list they were asked for. The ids this probe gave one are kept, so
    // that its end can drop the verdicts it did not give again.
    const quint64 revision = nodesRevision_;
    // Shared so that every copy of recordVerdict, including the one inside recordBoth, adds to the
    // same set that _keepVerdicts reads below.
    const auto confirmed = std::make_shared<QSet<int>>();
    const ProtocolResultHandler recordVerdict = [this, revision, confirmed](int id, ProtocolVerdict verdict,
                                                                            std::optional<int>) {
        // Example: the probe started at revision 4; a setNodes during it makes the revision 5, and
        // its later verdicts are ignored.
        if (nodesRevision_ != revision) return;
        confirmed->insert(id);
        _setVerdict(id, verdict);
    };
    // A slot connected to `changed` may replace the list while the probes run; they work on a copy.
    int unmeasured = 0;
    // Through the tunnel no TCP connects run, so unmeasured stays 0 and every result feeds both
    // the figure and, with tests on, the verdict.
    if (throughTunnel) {
        const ProtocolResultHandler recordBoth = [record, recordVerdict, throughProtocol](
                                                     int id, ProtocolVerdict verdict, std::optional<int> ms) {
            record(id, ms);
            if (throughProtocol) recordVerdict(id, verdict, ms);
        };
        co_await tunnel_->measure(nodes_, recordBoth);
    } else {
        QList<LatencyTarget> targets;
        targets.reserve(nodes_.size());
        for (const ServerNode& node : nodes_) targets.append({node.id, node.host, node.port});
        // The connects run on the probe's own thread meanwhile.
        QCoro::Task<int> connects = latencyProbe_.run(std::move(targets), record);
        if (throughProtocol) co_await protocolProbe_->test(nodes_, recordVerdict);
        // Awaited only after the protocol probe, so the connects and the protocol requests
        // overlap; the count is of targets left unmeasured.
        unmeasured = co_await std::move(connects);
    }
    // Example: verdicts held for 0, 1 and 2, this probe confirmed 0 and 2; verdict 1 is erased and
    // its id queued.
    if (nodesRevision_ == revision) _keepVerdicts(*confirmed);

    // Announcing now instead of at the timer means the last results do not wait up to a period,
    // and they go out before isPinging turns false.
    resultBatch_.stop();
    _announceMeasured();
    isPinging_ = false;
    emit changed();
    if (unmeasured > 0)
        qCWarning(lcNodes).noquote()
            << QStringLiteral("[Sub] Not measured for want of free sockets: %1 nodes").arg(unmeasured);
    qCInfo(lcNodes).noquote() << "[Sub] Ping complete: " + _latencyText();
    if (throughProtocol) qCInfo(lcNodes).noquote() << "[Sub] Protocol verdicts: " + _verdictSummary();
}

// Starting only when idle keeps a steady stream of results from putting the announcement off
// indefinitely.
void SubscriptionService::_startBatch() {
    if (!resultBatch_.isActive()) resultBatch_.start();
}

void SubscriptionService::_setVerdict(int id, ProtocolVerdict verdict) {
    const auto known = protocolVerdicts_.constFind(id);
    // A verdict given again unchanged queues nothing, so protocolVerdictsChanged leaves it out.
    if (known != protocolVerdicts_.constEnd() && *known == verdict) return;
    protocolVerdicts_[id] = verdict;
    changedVerdictIds_.append(id);
    _startBatch();
}

void SubscriptionService::_keepVerdicts(const QSet<int>& confirmed) {
    for (auto it = protocolVerdicts_.begin(); it != protocolVerdicts_.end();) {
        if (confirmed.contains(it.key())) {
            ++it;
            continue;
        }
        changedVerdictIds_.append(it.key());
        // erase returns the next entry, so the loop advances only on entries it keeps.
        it = protocolVerdicts_.erase(it);
    }
}

void SubscriptionService::_announceMeasured() {
    if (!measuredIds_.isEmpty()) {
        // The queue is emptied before the signal, so results recorded by slots connected to it go
        // into a fresh queue for the next batch.
        QList<int> ids = std::exchange(measuredIds_, {});
        std::sort(ids.begin(), ids.end());
        emit latenciesMeasured(ids);
    }
    if (!changedVerdictIds_.isEmpty()) {
        QList<int> ids = std::exchange(changedVerdictIds_, {});
        std::sort(ids.begin(), ids.end());
        // Verdict ids can be queued twice (set, then erased at the probe's end), so duplicates are
        // removed here.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        emit protocolVerdictsChanged(ids);
    }
}

// "{0: 35, 1: null}", by node id.
QString SubscriptionService::_latencyText() const {
    // QMap iterates in key order, so the text lists node ids ascending.
    QStringList parts;
    for (auto it = latencies_.cbegin(); it != latencies_.cend(); ++it)
        parts << QStringLiteral("%1: %2").arg(QString::number(it.key()),
                                              it.value() ? QString::number(*it.value()) : "null");
    return "{" + parts.join(", ") + "}";
}

// "3 passed, 1 failed, 0 timed out".
QString SubscriptionService::_verdictSummary() const {
    // Counts over the map's values; nodes without an entry are in none of the three counts.
    const auto count = [this](ProtocolVerdict wanted) {
        return QString::number(std::count(protocolVerdicts_.cbegin(), protocolVerdicts_.cend(), wanted));
    };
    return QStringLiteral("%1 passed, %2 failed, %3 timed out")
        .arg(count(ProtocolVerdict::passed), count(ProtocolVerdict::failed),
             count(ProtocolVerdict::timedOut));
}
