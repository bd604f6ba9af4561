#include "services/subscription_service.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <vector>

#include "core/app_error.h"
#include "core/console.h"
#include "platform/descriptor_limit.h"
#include "platform/preference_store.h"

using namespace std::chrono_literals;

namespace {
const QString kSelectedNodeKey = QStringLiteral("selected_node_id");
}  // namespace

SubscriptionService::SubscriptionService(PreferenceStore& store, std::chrono::milliseconds connectTimeout,
                                         QObject* parent)
    : Observable(parent), store_(store), connectTimeout_(connectTimeout) {}

QCoro::Task<void> SubscriptionService::initialize() {
    if (const auto id = store_.getInt(kSelectedNodeKey)) savedNodeId_ = int(*id);
    co_return;
}

void SubscriptionService::setNodes(QList<ServerNode> list) {
    _assignNodeIds(list);
    nodes_ = std::move(list);
    latencies_.clear();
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
        consoleLine("[Sub] " + e.message());
    }
}

QCoro::Task<void> SubscriptionService::pingAllNodes() {
    if (isPinging_ || nodes_.isEmpty()) co_return;
    isPinging_ = true;
    latencies_.clear();
    notifyListeners();

    // A listener may replace the list while the probes start; they work on this copy.
    const QList<ServerNode> targets = nodes_;
    int unmeasured = 0;
    std::vector<QCoro::Task<void>> probes;
    probes.reserve(size_t(targets.size()));
    for (const ServerNode& node : targets)
        probes.push_back(probe(node.id, node.host, node.port, &unmeasured));
    for (auto& running : probes) co_await running;

    isPinging_ = false;
    notifyListeners();
    if (unmeasured > 0)
        consoleLine(QStringLiteral("[Sub] Not measured for want of free sockets: %1 nodes").arg(unmeasured));
    consoleLine("[Sub] Ping complete: " + latencyText());
}

// One node's probe. An attempt that found no free descriptor waits until another probe closes its
// socket and tries again, so that a large list never shows servers as timed out only because this
// machine ran short of sockets. When no probe is left that could free one, the node stays without a
// result ("not measured") rather than getting a false timeout.
QCoro::Task<void> SubscriptionService::probe(int id, QString host, int port, int* unmeasured) {
    for (;;) {
        ++activeProbes_;
        const PingResult result = co_await _tcpPing(host, port);
        --activeProbes_;
        if (!result.lackedResources) {
            wakeParkedProbe();
            latencies_[id] = result.milliseconds;
            notifyListeners();
            co_return;
        }
        if (activeProbes_ == 0) {
            ++*unmeasured;
            wakeParkedProbe();
            co_return;
        }
        co_await WaitForFreeSocket{parkedProbes_};
    }
}

void SubscriptionService::wakeParkedProbe() {
    if (parkedProbes_.empty()) return;
    const std::coroutine_handle<> next = parkedProbes_.front();
    parkedProbes_.pop_front();
    // Resumed from the event loop, not from inside the probe that just finished.
    QMetaObject::invokeMethod(
        this, [next] { next.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<SubscriptionService::PingResult> SubscriptionService::_tcpPing(QString host, int port) {
    if (port < 1 || port > 65535) co_return PingResult{};
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QElapsedTimer stopwatch;
    stopwatch.start();
    socket.connectToHost(host, quint16(port));
    bool timedOut = false;
    while (socket.state() != QAbstractSocket::ConnectedState &&
           socket.state() != QAbstractSocket::UnconnectedState) {
        const auto remaining = connectTimeout_ - std::chrono::milliseconds(stopwatch.elapsed());
        if (remaining <= 0ms) {
            timedOut = true;
            break;
        }
        // Coarse timers may fire a little early; the loop measures again before giving up.
        co_await qCoro(&socket, &QAbstractSocket::stateChanged, remaining);
    }
    if (socket.state() == QAbstractSocket::ConnectedState) {
        const int elapsed = int(stopwatch.elapsed());
        socket.abort();
        co_return PingResult{elapsed};
    }
    const QAbstractSocket::SocketError error = socket.error();
    socket.abort();
    // A socket that could not be created reports a resource error; a name lookup that could not
    // open its own descriptor reports a failed lookup, told apart by trying for a descriptor now.
    const bool lackedResources =
        !timedOut &&
        (error == QAbstractSocket::SocketResourceError ||
         ((error == QAbstractSocket::HostNotFoundError || error == QAbstractSocket::UnknownSocketError) &&
          descriptorsExhausted()));
    co_return PingResult{std::nullopt, lackedResources};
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
QString SubscriptionService::latencyText() const {
    QStringList parts;
    for (auto it = latencies_.cbegin(); it != latencies_.cend(); ++it)
        parts << QStringLiteral("%1: %2").arg(it.key()).arg(it.value() ? QString::number(*it.value())
                                                                       : "null");
    return "{" + parts.join(", ") + "}";
}
