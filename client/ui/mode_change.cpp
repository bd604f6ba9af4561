/*
 * Turns the mode card's choice into a stored setting and, for a live or pending connection, into a
 * mode switch with a restart as fallback; a failure to store is only logged to the console.
 */
#include "ui/mode_change.h"

#include "core/console.h"

namespace {

QCoro::Task<void> storeMode(SettingsService& settings, ProxyMode mode) {
    try {
        co_await settings.setRoutingMode(mode);
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("[UI] Saving the routing mode failed: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace

QCoro::Task<void> changeRoutingMode(SettingsService& settings, VpnService& vpn,
                                    SubscriptionService& subscription, QString value) {
    // Only the exact text "smart" maps to smart, so "global", "" or "Smart" all map to global.
    const ProxyMode mode = value == QStringLiteral("smart") ? ProxyMode::smart : ProxyMode::global;
    storeMode(settings, mode);
    const VpnConnectionState state = vpn.state();
    if (state != VpnConnectionState::connected && state != VpnConnectionState::connecting) co_return;
    const bool smart = mode == ProxyMode::smart;
    // A true result means the running tunnel took the new mode, so no restart is needed.
    if (co_await vpn.switchMode(smart)) co_return;
    const std::optional<ServerNode> node = subscription.selectedNode();
    if (!node) co_return;
    vpn.start(*node, subscription.nodes(), smart);
}
