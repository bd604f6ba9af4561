#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/observable.h"
#include "logs/log_entry.h"
#include "nodes/server_node.h"
#include "nodes/tunnel_latency.h"
#include "tunnel/engine/desktop_vpn_engine.h"
#include "tunnel/health_verdict.h"
#include "tunnel/traffic_block_guard.h"
#include "tunnel/vpn_status.h"

class PrivilegedChannel;

// The one object through which the client drives the tunnel: connect with a node, disconnect, switch mode
// or server while connected, quit. It owns the engine, builds the configuration document for each
// connect, copies the two rule-set files out of the application's assets before the first use, and holds
// the current status. Every change of it emits `changed`; the signals below say which part changed, so
// that a screen showing the state is not woken by the traffic poll every second.
class VpnService : public Observable, public TunnelLatency {
    Q_OBJECT
    // "disconnected", "connecting", "connected" or "disconnecting".
    Q_PROPERTY(QString stateName READ stateName NOTIFY stateChanged)

public:
    // `ruleSetSource`: the folder the two rule-set files are copied from (the application's assets in the
    // product).
    explicit VpnService(PrivilegedChannel& channel, DesktopVpnEngineOptions engineOptions = {},
                        QString ruleSetSource = QStringLiteral(":/assets/rule-sets"),
                        QObject* parent = nullptr);
    ~VpnService() override;

    const VpnStatus& status() const { return status_; }
    VpnConnectionState state() const { return status_.state; }
    QString stateName() const { return vpnConnectionStateName(status_.state); }
    qint64 uploadTotal() const { return status_.uploadTotal; }
    qint64 downloadTotal() const { return status_.downloadTotal; }
    // Bytes since the previous traffic poll, that is per second.
    qint64 uploadSpeed() const { return status_.uploadSpeed; }
    qint64 downloadSpeed() const { return status_.downloadSpeed; }
    // Milliseconds since the tunnel reached connected; 0 when unknown.
    qint64 connectedDurationMs() const {
        return status_.connectedDuration.value_or(std::chrono::milliseconds(0)).count();
    }
    // Empty when none is known.
    QString serverName() const { return status_.serverName.value_or(QString()); }
    // Why the last connect failed, until the next one begins; none after one that did not fail.
    const std::optional<QString>& startFailure() const { return startFailure_; }
    // The routing mode of the last start, or of the last switch in place since.
    bool smartMode() const { return smartMode_; }
    bool trafficBlocked() const {
        return blockGuard_.isActive() && status_.state == VpnConnectionState::disconnected && !starting_;
    }
    // True while a `start` runs, from its connecting state until it has returned: a disconnected state
    // seen meanwhile is not its outcome yet.
    bool isStarting() const { return starting_; }

    // Whether the next start blocks traffic outside the tunnel until the user disconnects, and whether
    // the block lets the local network through. Taken at each start.
    struct BlockChoice {
        bool enabled = false;
        bool localNetwork = false;
    };
    void setBlockChoice(BlockChoice choice) { blockChoice_ = choice; }

    // What a stop does with a traffic block in place: the user's stop gives the network back; a stop
    // that a start follows at once keeps it, so that nothing leaks in between.
    enum class BlockAfterStop { release, keep };
    Q_ENUM(BlockAfterStop)

    // Receives every log line of the tunnel side: the engine's (masked) and this service's own.
    std::function<void(const LogLine&)> onLogLine;

    // Connects through `node`; with a non-empty `nodes` in the selector form, so that the server can be
    // switched later without a restart. Ignored while a start runs or the state is connecting or
    // disconnecting; while connected it restarts the tunnel.
    [[nodiscard]] QCoro::Task<void> start(ServerNode node, QList<ServerNode> nodes, bool smartMode);
    // Also when already disconnected, a traffic block still in place is removed (unless kept).
    [[nodiscard]] QCoro::Task<void> stop(BlockAfterStop block = BlockAfterStop::release);
    // `stop`, then waits until the tunnel core is stopped and cleaned up and a start that the stop
    // overtook has given up, so that a `start` right after it is not ignored.
    [[nodiscard]] QCoro::Task<void> stopAndWaitCleanup(BlockAfterStop block = BlockAfterStop::release);
    // True when the mode was switched without a restart; on false the caller restarts the tunnel.
    [[nodiscard]] QCoro::Task<bool> switchMode(bool smartMode);
    // True when the server was switched without a restart; on false the caller restarts the tunnel.
    [[nodiscard]] QCoro::Task<bool> switchNode(ServerNode node);
    // Whether the connected tunnel still works after `reason` (a resume, a network change): its
    // controller answers within `limit` and its process runs. Logs the check and what it found; false
    // also when not connected.
    [[nodiscard]] QCoro::Task<bool> checkTunnel(QString reason, std::chrono::milliseconds limit);
    // One health check of the connected tunnel: whether its controller answers within `controllerLimit`,
    // and if so the core's delay test through the server in use. Quiet: the caller judges and reports.
    // None when the tunnel was not up or was ended meanwhile (a stop, the application quitting): a core
    // being stopped says nothing of its health.
    [[nodiscard]] QCoro::Task<std::optional<HealthFacts>> probeHealth(
        std::chrono::milliseconds controllerLimit);
    // Counts the stops asked for, so that a caller can tell whether one came while it waited.
    quint64 stopsRequested() const { return stopsRequested_; }
    // The stop used when the application quits; it removes a traffic block too.
    [[nodiscard]] QCoro::Task<void> shutdown();

    // TunnelLatency: while connected in the selector form, the nodes of the running document are
    // measured by the core's delay test; nothing is measured otherwise.
    bool capturesConnects() const override { return status_.state != VpnConnectionState::disconnected; }
    [[nodiscard]] QCoro::Task<void> measure(QList<ServerNode> nodes, ProtocolResultHandler onResult) override;
    void dispose();

    // A line for the user's log tab that the console shows too, behind the service's prefix.
    void report(QtMsgType level, const QString& line);

signals:
    // The connection state or the server name changed.
    void stateChanged();
    // A traffic poll brought new figures: totals, speeds, connected time.
    void trafficChanged();
    void startFailureChanged();
    // The traffic block was put in place or taken away, or a start under it ended.
    void blockChanged();
    // A `start` has returned, whatever its outcome.
    void startFinished();
    // A stop was asked for, before it changes anything: `release` when the connection ends there (a
    // disconnect, a logout, quitting), `keep` when a start follows at once.
    void stopRequested(VpnService::BlockAfterStop block);

private:
    void _handleDesktopStatus(const VpnStatus& snapshot);
    void _updateState(VpnConnectionState state, std::optional<QString> serverName = std::nullopt);
    // Takes `next` as the status and says which of its parts changed.
    void _publish(const VpnStatus& next);
    void _setStartFailure(std::optional<QString> reason);
    void _extractRuleSets();
    void _log(const LogLine& line);
    // Under the chosen block, the nodes with their addresses pinned and the block put in place for them;
    // without it, the nodes as they are and an earlier block removed.
    [[nodiscard]] QCoro::Task<QList<ServerNode>> _prepareBlock(QList<ServerNode> nodes);
    // Removes the block when one is in place; a failure is logged, and the block is still shown.
    [[nodiscard]] QCoro::Task<void> _releaseBlock();

    VpnStatus status_;
    DesktopVpnEngine engine_;
    QMetaObject::Connection statusSubscription_;
    std::optional<QList<ServerNode>> selectorNodes_;
    // The outbound of the server in use in the running document, for its health checks; empty once the
    // tunnel is being ended.
    QString runningTag_;
    bool starting_ = false;
    bool smartMode_ = true;
    quint64 stopsRequested_ = 0;
    // The stops that give the network back; a reconnect's stop keeps the block and is not counted.
    quint64 releasingStops_ = 0;
    std::optional<QString> startFailure_;
    QString ruleSetSource_;
    BlockChoice blockChoice_;
    TrafficBlockGuard blockGuard_;
};
