/*
 * Reacts to waking from sleep and to default-network changes by checking the tunnel within
 * `limit_`. It restarts the tunnel through the controller when it was connected, is found dead,
 * and neither a stop nor a connect came in between. It then probes the subscription's nodes again;
 * `checking_` lets one check run at a time.
 */
#include "tunnel/tunnel_recheck.h"

#include <QPointer>

#include "core/detached_task.h"
#include "core/log_categories.h"
#include "nodes/subscription_service.h"
#include "platform/system_events.h"
#include "tunnel/connection_controller.h"
#include "tunnel/vpn_service.h"

TunnelRecheck::TunnelRecheck(SystemEvents& events, ConnectionController& controller, VpnService& vpn,
                             SubscriptionService& subscription, std::chrono::milliseconds limit,
                             QObject* parent)
    : QObject(parent), controller_(controller), vpn_(vpn), subscription_(subscription), limit_(limit) {
    // Named texts: GCC 12 destroys a temporary argument of a coroutine twice.
    connect(&events, &SystemEvents::resumed, this, [this] {
        const QString reason = QStringLiteral("Resumed from sleep");
        detach(recheck(reason), lcTunnel(), QStringLiteral("[VPN] "));
    });
    connect(&events, &SystemEvents::defaultNetworkChanged, this, [this] {
        const QString reason = QStringLiteral("Default network changed");
        detach(recheck(reason), lcTunnel(), QStringLiteral("[VPN] "));
    });
}

QCoro::Task<void> TunnelRecheck::recheck(QString reason) {
    if (checking_) co_return;
    const QPointer<TunnelRecheck> self(this);
    checking_ = true;
    // Taken before the wait, so a tunnel that was not up when the notice came is never restarted.
    const bool wasConnected = vpn_.state() == VpnConnectionState::connected;
    // A counter snapshot: if it differs after the check, a stop was requested meanwhile.
    const quint64 stopsBefore = vpn_.stopsRequested();
    const bool alive = co_await vpn_.checkTunnel(reason, limit_);
    if (!self) co_return;
    // A stop the user asked for meanwhile wins over the restart.
    if (wasConnected && !alive && vpn_.stopsRequested() == stopsBefore &&
        vpn_.state() != VpnConnectionState::connecting) {
        qCInfo(lcTunnel).noquote() << "[VPN] Restarting the tunnel after: " + reason;
        co_await controller_.reconnect();
        if (!self) co_return;
    }
    checking_ = false;
    // Runs after any restart, so latencies are measured through the current network; skipped with
    // no nodes or while a probe already runs.
    if (!subscription_.nodes().isEmpty() && !subscription_.isPinging())
        detach(subscription_.pingAllNodes(), lcNodes(), QStringLiteral("[Nodes] "));
}
