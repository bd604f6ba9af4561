/*
 * Switches the active package: the free function stops a live or pending tunnel and then updates
 * the session and node list, while PackageSwitch checks a tap and starts that switch without
 * awaiting it, logging any exception to the console.
 */
#include "ui/package_switch.h"

#include "core/console.h"
#include "ui/package_sheet_model.h"

namespace {

QCoro::Task<void> switchReportingFailure(AuthService& auth, SubscriptionService& subscription,
                                         VpnService& vpn, VpnPackage package) {
    try {
        co_await switchPackage(auth, subscription, vpn, std::move(package));
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("[UI] Package switch failed: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace

QCoro::Task<void> switchPackage(AuthService& auth, SubscriptionService& subscription, VpnService& vpn,
                                VpnPackage package) {
    const VpnConnectionState state = vpn.state();
    // Awaited, so the session and node list change only after the tunnel core's cleanup is done.
    if (state == VpnConnectionState::connected || state == VpnConnectionState::connecting)
        co_await vpn.stopAndWaitCleanup();
    auth.selectPackage(package);
    subscription.setNodes(package.nodes);
    subscription.selectNode(subscription.nodes().isEmpty() ? std::nullopt
                                                           : std::optional(subscription.nodes().first()));
}

bool PackageSwitch::switchTo(PackageSheetModel* packages, int row) {
    if (!packages || !auth_ || !subscription_ || !vpn_) return false;
    const VpnPackage* package = packages->packageAt(row);
    if (!package || packages->isSelectedRow(row)) return false;
    // The package is copied into the coroutine's parameter, so the switch does not depend on the
    // sheet's snapshot staying alive.
    switchReportingFailure(*auth_, *subscription_, *vpn_, *package);
    return true;
}
