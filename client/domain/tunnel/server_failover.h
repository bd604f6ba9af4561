#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

#include "core/clock.h"
#include "nodes/server_node.h"
#include "tunnel/failover_rules.h"
#include "tunnel/health_check.h"
#include "tunnel/vpn_status.h"

class ConnectionController;
class SettingsService;
class SubscriptionService;
class VpnService;

// "Switch server automatically": follows the health checks of the connected tunnel and, while the
// setting is on, moves the tunnel off a server that keeps failing them to the fastest server that passes
// the tunnel core's delay test, the way a server chosen by the user is switched to. The user's own choice
// stays the stored one (the window and the tray show the server in use); it is tested again at later
// checks and returned to once it works. The rules themselves are decideFailover's.
class ServerFailover : public QObject {
    Q_OBJECT
public:
    ServerFailover(SettingsService& settings, ConnectionController& controller, VpnService& vpn,
                   SubscriptionService& subscription, FailoverLimits limits = {},
                   const Clock& clock = Clock::system(), QObject* parent = nullptr);

    const FailoverLimits& limits() const { return limits_; }

public slots:
    // One health check of the connected tunnel, through the server in use.
    void takeHealthCheck(const HealthCheck& check);

signals:
    // The tunnel moved on its own, away from a failing server or back to the user's choice; the names
    // in the window's language.
    void switchedAutomatically(QString fromServer, QString toServer);

private:
    FailoverSituation _situation() const;
    // The server the user chose, when the tunnel runs on another one since an automatic switch.
    std::optional<ServerNode> _awayFromChoice() const;
    // Tests what `decision` names through the running core, then switches when the rules say so.
    [[nodiscard]] QCoro::Task<void> _testAndSwitch(FailoverDecision decision);
    [[nodiscard]] QCoro::Task<void> _switchTo(ServerNode from, ServerNode to,
                                              FailoverDecision::Action action);
    // A connect or disconnect, or the user acting on the connection: the count starts again.
    void _noteChange();
    void _reportStaying(const ServerNode& inUse);

    SettingsService& settings_;
    ConnectionController& controller_;
    VpnService& vpn_;
    SubscriptionService& subscription_;
    FailoverLimits limits_;
    const Clock& clock_;
    VpnConnectionState lastState_;
    int failedChecks_ = 0;
    std::optional<qint64> lastChange_;
    std::optional<qint64> lastSwitch_;
    // A test or switch under way: checks meanwhile are counted, and decided on at the next one.
    bool busy_ = false;
    // The user's log tab hears once per dead spell that no other server works.
    bool toldNoWorkingServer_ = false;
};
