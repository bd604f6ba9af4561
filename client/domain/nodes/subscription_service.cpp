#include "nodes/subscription_service.h"

#include <algorithm>
#include <utility>

#include "core/app_error.h"
#include "core/detached_task.h"
#include "nodes/tunnel_latency.h"
#include "settings/preference_store.h"

namespace {
const QString kSelectedPositionKey = QStringLiteral("selected_node_id");
const QString kSelectedServerKey = QStringLiteral("selected_node_key");
}  // namespace

SubscriptionService::SubscriptionService(PreferenceStore& store, std::chrono::milliseconds connectTimeout,
                                         std::chrono::milliseconds resultBatchPeriod, QObject* parent)
    : Observable(parent), store_(store), latencyProbe_(connectTimeout) {
    resultBatch_.setSingleShot(true);
    resultBatch_.setInterval(resultBatchPeriod);
    connect(&resultBatch_, &QTimer::timeout, this, [this] {
        _announceMeasured();
        emit changed();
    });
}

QCoro::Task<void> SubscriptionService::initialize() {
    if (const auto id = store_.getInt(kSelectedPositionKey)) savedNodeId_ = int(*id);
    savedNodeKey_ = store_.getString(kSelectedServerKey);
    co_return;
}

void SubscriptionService::setNodes(QList<ServerNode> list) {
    _assignNodeIds(list);
    nodes_ = std::move(list);
    ++nodesRevision_;
    latencies_.clear();
    // Results not yet announced belong to the list just replaced.
    measuredIds_.clear();
    resultBatch_.stop();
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

void SubscriptionService::clearNodes() {
    nodes_.clear();
    ++nodesRevision_;
    measuredIds_.clear();
    resultBatch_.stop();
    selectedNode_.reset();
    latencies_.clear();
    isPinging_ = false;
    qCInfo(lcNodes).noquote() << QStringLiteral("[Sub] Cleared the nodes");
    emit changed();
}

void SubscriptionService::selectNode(const std::optional<ServerNode>& node) {
    selectedNode_ = node;
    _persistSelectedNode(node);
    emit changed();
}

void SubscriptionService::showNodeInUse(const ServerNode& node) {
    selectedNode_ = node;
    emit changed();
}

std::optional<ServerNode> SubscriptionService::_storedSelection() const {
    if (!savedNodeKey_) {
        // A preference file written before the server was stored: its position is all there is.
        if (savedNodeId_ && *savedNodeId_ >= 0 && *savedNodeId_ < nodes_.size()) return nodes_[*savedNodeId_];
        return std::nullopt;
    }
    // Of servers listed twice alike, the one at the stored position, else the first.
    std::optional<ServerNode> found;
    for (const ServerNode& node : nodes_) {
        if (node.identityKey() != *savedNodeKey_) continue;
        if (node.id == savedNodeId_) return node;
        if (!found) found = node;
    }
    return found;
}

void SubscriptionService::selectNodeById(int id) {
    if (id < 0)
        selectNode(std::nullopt);
    else if (id < nodes_.size())
        selectNode(nodes_[id]);
}

void SubscriptionService::startPing() {
    detach(pingAllNodes(), lcNodes(), QStringLiteral("[Sub] "));
}

void SubscriptionService::_assignNodeIds(QList<ServerNode>& list) {
    for (qsizetype i = 0; i < list.size(); ++i) list[i].id = int(i);
}

void SubscriptionService::_persistSelectedNode(const std::optional<ServerNode>& node) {
    const bool listed = node && node->id >= 0;
    savedNodeId_ = listed ? std::optional(node->id) : std::nullopt;
    savedNodeKey_ = listed ? std::optional(node->identityKey()) : std::nullopt;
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
    if (!throughTunnel) latencies_.clear();
    emit changed();

    const auto record = [this](int id, std::optional<int> ms) {
        latencies_[id] = ms;
        measuredIds_.append(id);
        if (!resultBatch_.isActive()) resultBatch_.start();
    };
    // A slot connected to `changed` may replace the list while the probes run; they work on a copy.
    int unmeasured = 0;
    if (throughTunnel) {
        co_await tunnel_->measure(nodes_, record);
    } else {
        QList<LatencyTarget> targets;
        targets.reserve(nodes_.size());
        for (const ServerNode& node : nodes_) targets.append({node.id, node.host, node.port});
        unmeasured = co_await latencyProbe_.run(std::move(targets), record);
    }

    resultBatch_.stop();
    _announceMeasured();
    isPinging_ = false;
    emit changed();
    if (unmeasured > 0)
        qCWarning(lcNodes).noquote()
            << QStringLiteral("[Sub] Not measured for want of free sockets: %1 nodes").arg(unmeasured);
    qCInfo(lcNodes).noquote() << "[Sub] Ping complete: " + _latencyText();
}

void SubscriptionService::_announceMeasured() {
    if (measuredIds_.isEmpty()) return;
    QList<int> ids = std::exchange(measuredIds_, {});
    std::sort(ids.begin(), ids.end());
    emit latenciesMeasured(ids);
}

// "{0: 35, 1: null}", by node id.
QString SubscriptionService::_latencyText() const {
    QStringList parts;
    for (auto it = latencies_.cbegin(); it != latencies_.cend(); ++it)
        parts << QStringLiteral("%1: %2").arg(QString::number(it.key()),
                                              it.value() ? QString::number(*it.value()) : "null");
    return "{" + parts.join(", ") + "}";
}
