#include "nodes/subscription_service.h"

#include <algorithm>
#include <utility>

#include "core/app_error.h"
#include "core/console.h"
#include "core/detached_task.h"
#include "settings/preference_store.h"

namespace {
const QString kSelectedNodeKey = QStringLiteral("selected_node_id");
}  // namespace

SubscriptionService::SubscriptionService(PreferenceStore& store, std::chrono::milliseconds connectTimeout,
                                         std::chrono::milliseconds resultBatchPeriod, QObject* parent)
    : Observable(parent), store_(store), latencyProbe_(connectTimeout) {
    resultBatch_.setSingleShot(true);
    resultBatch_.setInterval(resultBatchPeriod);
    connect(&resultBatch_, &QTimer::timeout, this, [this] {
        _announceMeasured();
        notifyListeners();
    });
}

QCoro::Task<void> SubscriptionService::initialize() {
    if (const auto id = store_.getInt(kSelectedNodeKey)) savedNodeId_ = int(*id);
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
    if (selectedNode_) {
        const ServerNode previous = *selectedNode_;
        selectedNode_.reset();
        for (const ServerNode& node : nodes_) {
            if (node.name == previous.name && node.host == previous.host && node.uuid == previous.uuid) {
                selectedNode_ = node;
                break;
            }
        }
    }
    if (!selectedNode_ && savedNodeId_ && !nodes_.isEmpty()) {
        for (const ServerNode& node : nodes_) {
            if (node.id == *savedNodeId_) {
                selectedNode_ = node;
                consoleLine(QStringLiteral("[Sub] Restored selected node by id: %1").arg(node.id));
                break;
            }
        }
    }
    consoleLine(QStringLiteral("[Sub] Set %1 nodes from WHMCS").arg(nodes_.size()));
    notifyListeners();
}

void SubscriptionService::selectNode(const std::optional<ServerNode>& node) {
    selectedNode_ = node;
    _persistSelectedNode(node ? std::optional(node->id) : std::nullopt);
    notifyListeners();
}

void SubscriptionService::selectNodeById(int id) {
    if (id < 0)
        selectNode(std::nullopt);
    else if (id < nodes_.size())
        selectNode(nodes_[id]);
}

void SubscriptionService::startPing() {
    detach(pingAllNodes(), QStringLiteral("[Sub] "));
}

void SubscriptionService::_assignNodeIds(QList<ServerNode>& list) {
    for (qsizetype i = 0; i < list.size(); ++i) list[i].id = int(i);
}

void SubscriptionService::_persistSelectedNode(std::optional<int> id) {
    savedNodeId_ = id;
    try {
        if (id && *id >= 0)
            store_.setInt(kSelectedNodeKey, *id);
        else
            store_.remove(kSelectedNodeKey);
    } catch (const AppError& e) {
        consoleLine("[Sub] " + AppError::textOf(e));
    }
}

QCoro::Task<void> SubscriptionService::pingAllNodes() {
    if (isPinging_ || nodes_.isEmpty()) co_return;
    isPinging_ = true;
    latencies_.clear();
    notifyListeners();

    // A slot connected to `changed` may replace the list while the probes run; they work on this copy.
    QList<LatencyTarget> targets;
    targets.reserve(nodes_.size());
    for (const ServerNode& node : nodes_) targets.append({node.id, node.host, node.port});
    const int unmeasured =
        co_await latencyProbe_.run(std::move(targets), [this](int id, std::optional<int> ms) {
            latencies_[id] = ms;
            measuredIds_.append(id);
            if (!resultBatch_.isActive()) resultBatch_.start();
        });

    resultBatch_.stop();
    _announceMeasured();
    isPinging_ = false;
    notifyListeners();
    if (unmeasured > 0)
        consoleLine(QStringLiteral("[Sub] Not measured for want of free sockets: %1 nodes").arg(unmeasured));
    consoleLine("[Sub] Ping complete: " + _latencyText());
}

void SubscriptionService::_announceMeasured() {
    if (measuredIds_.isEmpty()) return;
    QList<int> ids = std::exchange(measuredIds_, {});
    std::sort(ids.begin(), ids.end());
    emit latenciesMeasured(ids);
}

QVariantList SubscriptionService::nodeList() const {
    QVariantList list;
    for (const ServerNode& node : nodes_) list.append(node.toVariantMap());
    return list;
}

QVariantMap SubscriptionService::latencyMap() const {
    QVariantMap map;
    for (auto it = latencies_.cbegin(); it != latencies_.cend(); ++it)
        map.insert(QString::number(it.key()),
                   it.value() ? QVariant(*it.value()) : QVariant::fromValue(nullptr));
    return map;
}

// "{0: 35, 1: null}", by node id.
QString SubscriptionService::_latencyText() const {
    QStringList parts;
    for (auto it = latencies_.cbegin(); it != latencies_.cend(); ++it)
        parts << QStringLiteral("%1: %2").arg(QString::number(it.key()),
                                              it.value() ? QString::number(*it.value()) : "null");
    return "{" + parts.join(", ") + "}";
}
