#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/observable.h"
#include "logs/log_entry.h"
#include "nodes/server_node.h"
#include "tunnel/engine/desktop_vpn_engine.h"
#include "tunnel/vpn_status.h"

class PrivilegedChannel;

// The one object through which the client drives the tunnel: connect with a node, disconnect, switch mode
// or server while connected, quit. It owns the engine, builds the configuration document for each
// connect, copies the two rule-set files out of the application's assets before the first use, and holds
// the current status. Every change of it emits `changed`; the signals below say which part changed, so
// that a screen showing the state is not woken by the traffic poll every second.
class VpnService : public Observable {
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

    // Receives every log line of the tunnel side: the engine's (masked) and this service's own.
    std::function<void(const LogLine&)> onLogLine;

    // Connects through `node`; with a non-empty `nodes` in the selector form, so that the server can be
    // switched later without a restart. Ignored while a start runs or the state is connecting or
    // disconnecting; while connected it restarts the tunnel.
    [[nodiscard]] QCoro::Task<void> start(ServerNode node, QList<ServerNode> nodes, bool smartMode);
    [[nodiscard]] QCoro::Task<void> stop();
    // `stop`, then waits until the tunnel core is stopped and cleaned up and a start that the stop
    // overtook has given up, so that a `start` right after it is not ignored.
    [[nodiscard]] QCoro::Task<void> stopAndWaitCleanup();
    // True when the mode was switched without a restart; on false the caller restarts the tunnel.
    [[nodiscard]] QCoro::Task<bool> switchMode(bool smartMode);
    // True when the server was switched without a restart; on false the caller restarts the tunnel.
    [[nodiscard]] QCoro::Task<bool> switchNode(ServerNode node);
    // Whether the connected tunnel still works after `reason` (a resume, a network change): its
    // controller answers within `limit` and its process runs. Logs the check and what it found; false
    // also when not connected.
    [[nodiscard]] QCoro::Task<bool> checkTunnel(QString reason, std::chrono::milliseconds limit);
    // Counts the stops asked for, so that a caller can tell whether one came while it waited.
    quint64 stopsRequested() const { return stopsRequested_; }
    // The stop used when the application quits.
    [[nodiscard]] QCoro::Task<void> shutdown();
    void dispose();

signals:
    // The connection state or the server name changed.
    void stateChanged();
    // A traffic poll brought new figures: totals, speeds, connected time.
    void trafficChanged();
    void startFailureChanged();
    // A `start` has returned, whatever its outcome.
    void startFinished();

private:
    void handleDesktopStatus(const VpnStatus& snapshot);
    void updateState(VpnConnectionState state, std::optional<QString> serverName = std::nullopt);
    // Takes `next` as the status and says which of its parts changed.
    void publish(const VpnStatus& next);
    void setStartFailure(std::optional<QString> reason);
    void extractRuleSets();
    void log(const LogLine& line);

    VpnStatus status_;
    DesktopVpnEngine engine_;
    QMetaObject::Connection statusSubscription_;
    std::optional<QList<ServerNode>> selectorNodes_;
    bool starting_ = false;
    bool smartMode_ = true;
    quint64 stopsRequested_ = 0;
    std::optional<QString> startFailure_;
    QString ruleSetSource_;
};
