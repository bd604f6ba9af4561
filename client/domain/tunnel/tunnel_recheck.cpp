#include "tunnel/tunnel_recheck.h"

#include <QPointer>

#include "core/detached_task.h"
#include "core/log_categories.h"
#include "nodes/subscription_service.h"
#include "platform/system_events.h"
#include "tunnel/connection_controller.h"
#include "tunnel/vpn_service.h"

TunnelRecheck::TunnelRecheck(SystemEvents& events, ConnectionController& controller,
                             std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent), controller_(controller), limit_(limit) {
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
    VpnService& vpn = controller_.vpn();
    const bool wasConnected = vpn.state() == VpnConnectionState::connected;
    const quint64 stopsBefore = vpn.stopsRequested();
    const bool alive = co_await vpn.checkTunnel(reason, limit_);
    if (!self) co_return;
    // A stop the user asked for meanwhile wins over the restart.
    if (wasConnected && !alive && vpn.stopsRequested() == stopsBefore &&
        vpn.state() != VpnConnectionState::connecting) {
        qCInfo(lcTunnel).noquote() << "[VPN] Restarting the tunnel after: " + reason;
        co_await controller_.reconnect();
        if (!self) co_return;
    }
    checking_ = false;
    if (!controller_.subscription().nodes().isEmpty() && !controller_.subscription().isPinging())
        detach(controller_.subscription().pingAllNodes(), lcNodes(), QStringLiteral("[Nodes] "));
}
