#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <memory>

#include "account/auth_service.h"
#include "nodes/server_node.h"
#include "nodes/subscription_service.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
#include "signed_in_account.h"
#include "tunnel/connection_controller.h"
#include "tunnel/privileged/privileged_channel.h"
#include "tunnel/server_failover.h"
#include "tunnel/tunnel_health_monitor.h"
#include "tunnel/vpn_service.h"

// The client's own services (node list, settings, VPN service over the privileged channel the settings
// choose, and the connection controller), driven one command per line on standard input by the
// end-to-end run, which checks the network around them. Every command answers one JSON line on standard
// output; changes of the tunnel's state are told as {"event": "state", ...} lines as they happen, health
// checks as {"event": "health", ...} lines and automatic switches as {"event": "switched", ...} lines.
//
// Commands: "connect INDEX smart|global", "switch INDEX", "mode smart|global", "ping", "status",
// "health on PERIOD_MS" (signs in, which a restart through the connection controller needs, and checks
// the connected tunnel every PERIOD_MS), "health off", "stop", "quit", and
// "failover CHECK_MS FAILED_CHECKS SWITCH_INTERVAL_MS QUIET_MS": the automatic server switch turned on
// with those limits, fed by a health check every CHECK_MS (the core's delay test through the selected
// server).
class ClientDriver : public QObject {
    Q_OBJECT
public:
    ClientDriver(QList<ServerNode> nodes, QString ruleSetSource, QObject* parent = nullptr);

    // Clears what a killed earlier run left, as the client does at start-up, and reports it.
    [[nodiscard]] QCoro::Task<void> begin();

private:
    void readCommands();
    [[nodiscard]] QCoro::Task<void> runQueue();
    [[nodiscard]] QCoro::Task<QJsonObject> run(QStringList words);
    [[nodiscard]] QCoro::Task<QJsonObject> connectThrough(int index, bool smart);
    [[nodiscard]] QCoro::Task<QJsonObject> ping();
    [[nodiscard]] QCoro::Task<QJsonObject> watchHealth(const QString& switchWord, int periodMs);
    void tellHealth(const HealthCheck& check);
    std::optional<ServerNode> nodeAt(const QString& index) const;
    void tellState();
    [[nodiscard]] QCoro::Task<QJsonObject> startFailover(QStringList limits);
    [[nodiscard]] QCoro::Task<void> checkHealth();

    PreferenceStore prefs_;
    SettingsService settings_;
    SubscriptionService subscription_;
    AuthService auth_;
    std::unique_ptr<PrivilegedChannel> channel_;
    VpnService vpn_;
    ConnectionController controller_;
    SignedInAccount account_;
    std::unique_ptr<TunnelHealthMonitor> health_;
    std::unique_ptr<ServerFailover> failover_;
    std::unique_ptr<QTimer> healthChecks_;
    bool checking_ = false;
    QSocketNotifier input_;
    QByteArray pending_;
    QList<QStringList> queue_;
    bool running_ = false;
    QString toldState_;
};
