#include "tunnel/tunnel_health_monitor.h"

#include <QPointer>

#include "core/detached_task.h"
#include "core/log_categories.h"
#include "settings/settings_service.h"
#include "tunnel/connection_controller.h"
#include "tunnel/health_verdict.h"
#include "tunnel/vpn_service.h"

namespace {

const QString kVpnLead = QStringLiteral("[VPN] ");

QString verdictName(HealthCheck::Verdict verdict) {
    switch (verdict) {
        case HealthCheck::Verdict::stable:
            return QStringLiteral("stable");
        case HealthCheck::Verdict::slow:
            return QStringLiteral("slow");
        case HealthCheck::Verdict::serverFailing:
            return QStringLiteral("server failing");
        case HealthCheck::Verdict::coreSilent:
            return QStringLiteral("core silent");
    }
    return {};
}

}  // namespace

TunnelHealthMonitor::TunnelHealthMonitor(VpnService& vpn, SettingsService& settings,
                                         ConnectionController& controller, Options options, QObject* parent)
    : QObject(parent), vpn_(vpn), settings_(settings), controller_(controller), options_(options) {
    nextCheck_.setSingleShot(true);
    connect(&nextCheck_, &QTimer::timeout, this, [this] { detach(checkNow(), lcTunnel(), kVpnLead); });
    connect(&vpn_, &VpnService::stateChanged, this, &TunnelHealthMonitor::_follow);
    connect(&settings_, &Observable::changed, this, &TunnelHealthMonitor::_follow);
    connect(&vpn_, &VpnService::trafficChanged, this, &TunnelHealthMonitor::_followTraffic);
    _follow();
}

void TunnelHealthMonitor::_follow() {
    const bool watching = settings_.checkHealth() && vpn_.state() == VpnConnectionState::connected;
    const QString server = watching ? vpn_.serverName() : QString();
    if (watching == watching_ && server == server_) return;
    watching_ = watching;
    server_ = server;
    ++round_;
    silentChecks_ = 0;
    stalledPolls_ = 0;
    lastUploadTotal_ = lastDownloadTotal_ = -1;
    nextCheck_.stop();
    _setLastCheck(std::nullopt);
    // A tunnel that has just come up, or moved to another server, is checked at once.
    if (watching_) nextCheck_.start(0);
}

void TunnelHealthMonitor::_followTraffic() {
    const VpnStatus& status = vpn_.status();
    if (!watching_ || status.state != VpnConnectionState::connected) return;
    const bool moved = status.uploadTotal != lastUploadTotal_ || status.downloadTotal != lastDownloadTotal_;
    lastUploadTotal_ = status.uploadTotal;
    lastDownloadTotal_ = status.downloadTotal;
    if (moved || status.connectionCount == 0) {
        stalledPolls_ = 0;
        return;
    }
    // Once per stall: the count runs on past the threshold until the figures move again.
    if (++stalledPolls_ != options_.stalledPolls || checking_) return;
    qCInfo(lcTunnel).noquote() << QString(
                                      "[VPN] Traffic stalls with %1 connections open: checking the tunnel")
                                      .arg(status.connectionCount);
    detach(checkNow(), lcTunnel(), kVpnLead);
}

QCoro::Task<void> TunnelHealthMonitor::checkNow() {
    if (!watching_ || checking_) co_return;
    const QPointer<TunnelHealthMonitor> self(this);
    checking_ = true;
    nextCheck_.stop();
    const quint64 round = round_;
    const std::optional<HealthFacts> facts = co_await vpn_.probeHealth(options_.controllerLimit);
    if (!self) co_return;
    checking_ = false;
    if (round != round_) {
        // What it measured has gone. The round that replaced it asked for a check of its own, which found
        // this one running and gave way.
        if (watching_) nextCheck_.start(0);
        co_return;
    }
    // The tunnel is being ended (the application quits without a change of state first): no verdict, and
    // above all no restart.
    if (!facts) co_return;

    HealthCheck check;
    check.verdict = judgeHealth(*facts, options_.slowThreshold);
    if (facts->delay.outcome == OutboundDelay::Outcome::measured) check.delayMs = facts->delay.milliseconds;
    check.serverName = server_;
    _tell(check, lastCheck_);
    _setLastCheck(check);
    emit checked(check);
    // A listener may have moved the tunnel on meanwhile; the new round looks after itself.
    if (!self || round != round_) co_return;

    if (check.verdict != HealthCheck::Verdict::coreSilent) {
        silentChecks_ = 0;
        nextCheck_.start(options_.period);
    } else if (++silentChecks_ < kSilentChecksBeforeRestart) {
        nextCheck_.start(options_.silentRecheckDelay);
    } else {
        co_await _restartSilentCore();
    }
}

QCoro::Task<void> TunnelHealthMonitor::_restartSilentCore() {
    vpn_.report(QtWarningMsg,
                QStringLiteral("The tunnel core did not answer two health checks: restarting it"));
    // The restart takes the tunnel through disconnected to connected; `_follow` starts a new round on the
    // way, whose first check comes once it is up.
    co_await controller_.reconnect();
}

void TunnelHealthMonitor::_setLastCheck(std::optional<HealthCheck> check) {
    if (!check && !lastCheck_) return;
    lastCheck_ = std::move(check);
    emit lastCheckChanged();
}

void TunnelHealthMonitor::_tell(const HealthCheck& check, const std::optional<HealthCheck>& before) {
    const QString figure = check.delayMs ? QString(" (%1 ms)").arg(*check.delayMs) : QString();
    qCDebug(lcTunnel).noquote() << "[VPN] Health check of " + check.serverName + ": " +
                                       verdictName(check.verdict) + figure;
    const bool changed = !before || before->verdict != check.verdict;
    switch (check.verdict) {
        case HealthCheck::Verdict::stable:
            if (before && before->verdict != HealthCheck::Verdict::stable)
                vpn_.report(QtInfoMsg,
                            "Health check: " + check.serverName + " passes traffic again" + figure);
            return;
        case HealthCheck::Verdict::slow:
            if (changed) vpn_.report(QtWarningMsg, "Health check: " + check.serverName + " is slow" + figure);
            return;
        case HealthCheck::Verdict::serverFailing:
            if (changed)
                vpn_.report(QtWarningMsg, "Health check: no request got through " + check.serverName +
                                              "; the tunnel core answers, so it keeps running");
            return;
        case HealthCheck::Verdict::coreSilent:
            vpn_.report(QtWarningMsg, QString("Health check: the tunnel core did not answer within %1 ms")
                                          .arg(options_.controllerLimit.count()));
            return;
    }
}
