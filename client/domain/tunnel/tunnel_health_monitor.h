#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

#include "tunnel/health_check.h"

class ConnectionController;
class SettingsService;
class VpnService;

// Watches whether the connected tunnel really passes traffic, while the setting `checkHealth` is on. A
// check asks the tunnel core's controller, on a short limit, whether it answers at all, and then has the
// core fetch the delay-test page through the server in use. Checks run at once when the tunnel comes up
// (or moves to another server), then every period, and at once when the traffic stalls: connections are
// open but the byte totals have not moved for a few traffic polls.
//
// A server that fails is reported in the log and in `lastCheck`; the tunnel stays as it is. A core that
// did not answer two checks in a row is restarted through the connection controller, on the same server
// in the same mode (a traffic block stays in place throughout).
class TunnelHealthMonitor : public QObject {
    Q_OBJECT
public:
    // The product's periods and limits; tests shorten them.
    struct Options {
        std::chrono::milliseconds period{30000};
        // Traffic polls in a row with connections open and unchanged totals that call a check at once.
        int stalledPolls = 3;
        // A delay above this reads as slow. The figure is about two round trips through the server, so
        // 1 s is a round trip of about half a second: pages load, but sluggishly.
        std::chrono::milliseconds slowThreshold{1000};
        // How long the controller has to answer. It answers a live core in milliseconds, even a busy one.
        std::chrono::milliseconds controllerLimit{2000};
        // After a check the core did not answer, the next comes this soon, so that a frozen core is
        // restarted within seconds instead of a period later.
        std::chrono::milliseconds silentRecheckDelay{5000};
    };

    // Checks that the core answered none of, in a row, before it is restarted.
    static constexpr int kSilentChecksBeforeRestart = 2;

    TunnelHealthMonitor(VpnService& vpn, SettingsService& settings, ConnectionController& controller,
                        Options options, QObject* parent = nullptr);
    TunnelHealthMonitor(VpnService& vpn, SettingsService& settings, ConnectionController& controller)
        : TunnelHealthMonitor(vpn, settings, controller, Options{}) {}

    // The last check of the tunnel as it is now: none before the first check, while not connected, after
    // a move to another server until that one is checked, and while the setting is off.
    const std::optional<HealthCheck>& lastCheck() const { return lastCheck_; }
    const Options& options() const { return options_; }

    // One check now, unless one runs already or nothing is watched. The next periodic check follows a
    // period after it.
    [[nodiscard]] QCoro::Task<void> checkNow();

signals:
    // After every check that still concerns the tunnel as it is (a check overtaken by a disconnect or a
    // switch of server reports nothing).
    void checked(const HealthCheck& check);
    // `lastCheck` changed: a check ended, or what it described went away.
    void lastCheckChanged();

private:
    // Starts, restarts or stops watching as the connection, its server and the setting change.
    void _follow();
    // Counts traffic polls that show open connections and no movement.
    void _followTraffic();
    void _setLastCheck(std::optional<HealthCheck> check);
    // The log lines of a verdict: a change for the worse and the recovery are told, a steady state is not.
    void _tell(const HealthCheck& check, const std::optional<HealthCheck>& before);
    [[nodiscard]] QCoro::Task<void> _restartSilentCore();

    VpnService& vpn_;
    SettingsService& settings_;
    ConnectionController& controller_;
    Options options_;
    QTimer nextCheck_;

    bool watching_ = false;
    QString server_;
    // Changes whenever what is watched changes; a check that began in an earlier round reports nothing.
    quint64 round_ = 0;
    bool checking_ = false;
    int silentChecks_ = 0;
    std::optional<HealthCheck> lastCheck_;
    qint64 lastUploadTotal_ = -1;
    qint64 lastDownloadTotal_ = -1;
    int stalledPolls_ = 0;
};
