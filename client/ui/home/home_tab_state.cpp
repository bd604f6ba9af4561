/*
 * Exposes the home tab's figures to QML by reading the services on every property read, with no
 * cached copies. The setters rewire each service's signals to the matching property-group signals.
 * The invokable actions hand off to the controller or the VPN service without waiting. The
 * QPointer fields turn null when a service is destroyed, and the getters test them before use.
 */
#include "home/home_tab_state.h"

#include "core/detached_task.h"
#include "home/home_tab_logic.h"
#include "l10n/health_text.h"

void HomeTabState::_emitAll() {
    emit sourcesChanged();
    emit connectionChanged();
    emit trafficChanged();
    emit failureChanged();
    emit healthChanged();
    emit accountChanged();
    emit selectionChanged();
}

void HomeTabState::setAuth(AuthService* service) {
    if (service == auth_) return;
    // Drops every connection from the old service to this object before the new one is wired, so
    // no signal arrives twice or from a replaced source.
    if (auth_) disconnect(auth_, nullptr, this, nullptr);
    auth_ = service;
    if (auth_) connect(auth_, &AuthService::changed, this, &HomeTabState::accountChanged);
    _emitAll();
}

void HomeTabState::setSubscription(SubscriptionService* service) {
    if (service == subscription_) return;
    if (subscription_) disconnect(subscription_, nullptr, this, nullptr);
    subscription_ = service;
    if (subscription_)
        connect(subscription_, &SubscriptionService::changed, this, &HomeTabState::selectionChanged);
    _emitAll();
}

void HomeTabState::setController(ConnectionController* controller) {
    if (controller == controller_) return;
    // No property reads the controller, so nothing is connected and only sourcesChanged is
    // emitted.
    controller_ = controller;
    emit sourcesChanged();
}

void HomeTabState::setVpn(VpnService* service) {
    if (service == vpn_) return;
    if (vpn_) disconnect(vpn_, nullptr, this, nullptr);
    vpn_ = service;
    if (vpn_) {
        connect(vpn_, &VpnService::stateChanged, this, &HomeTabState::connectionChanged);
        connect(vpn_, &VpnService::blockChanged, this, &HomeTabState::connectionChanged);
        // The reason shows once the failed attempt has ended, so it follows the state as well.
        connect(vpn_, &VpnService::stateChanged, this, &HomeTabState::failureChanged);
        connect(vpn_, &VpnService::startFailureChanged, this, &HomeTabState::failureChanged);
        connect(vpn_, &VpnService::trafficChanged, this, &HomeTabState::trafficChanged);
        // The health line shows only while connected, so a state change re-reads it too.
        connect(vpn_, &VpnService::stateChanged, this, &HomeTabState::healthChanged);
    }
    _emitAll();
}

void HomeTabState::setHealth(TunnelHealthMonitor* monitor) {
    if (monitor == health_) return;
    if (health_) disconnect(health_, nullptr, this, nullptr);
    health_ = monitor;
    if (health_) connect(health_, &TunnelHealthMonitor::lastCheckChanged, this, &HomeTabState::healthChanged);
    emit sourcesChanged();
    emit healthChanged();
}

void HomeTabState::setL10n(AppLocalizations* l10n) {
    if (l10n == l10n_) return;
    l10n_ = l10n;
    // Both texts are localised, so a new l10n re-reads the failure and health lines; the l10n
    // property itself notifies through failureChanged.
    emit failureChanged();
    emit healthChanged();
}

ConnectionState::Value HomeTabState::connectionState() const {
    return ConnectionState::of(vpn_ ? vpn_->state() : VpnConnectionState::disconnected);
}

bool HomeTabState::isConnected() const {
    return connectionState() == ConnectionState::Connected;
}

double HomeTabState::connectedDurationMs() const {
    return vpn_ ? double(vpn_->connectedDurationMs()) : 0;
}

QString HomeTabState::uploadText() const {
    return HomeTabLogic::formatSpeed(vpn_ ? vpn_->uploadSpeed() : 0);
}

QString HomeTabState::downloadText() const {
    return HomeTabLogic::formatSpeed(vpn_ ? vpn_->downloadSpeed() : 0);
}

QString HomeTabState::failureText() const {
    // Empty unless a failure is recorded and the tunnel is back at disconnected, so a new attempt
    // hides the old reason.
    if (!vpn_ || !l10n_ || !vpn_->startFailure() || vpn_->state() != VpnConnectionState::disconnected)
        return {};
    return l10n_->connectFailed(*vpn_->startFailure());
}

// Shown only while connected: a check describes a tunnel that is up.
QString HomeTabState::healthText() const {
    if (!health_ || !l10n_ || !health_->lastCheck() || !isConnected()) return {};
    return ::healthText(*l10n_, *health_->lastCheck());
}

bool HomeTabState::healthWarning() const {
    // A non-empty healthText already proves that health_ and its last check exist, so the
    // dereference here rests on that test.
    return !healthText().isEmpty() && health_->lastCheck()->verdict != HealthCheck::Verdict::stable;
}

bool HomeTabState::trafficBlocked() const {
    return vpn_ && vpn_->trafficBlocked();
}

void HomeTabState::reconnectBlocked() {
    if (controller_) detach(controller_->reconnect(), lcTunnel(), QStringLiteral("[VPN] "));
}

void HomeTabState::disconnectBlocked() {
    if (vpn_) detach(vpn_->stop(), lcTunnel(), QStringLiteral("[VPN] "));
}

bool HomeTabState::showAnnouncementCard() const {
    return auth_ && !auth_->announcements().isEmpty();
}

QList<Announcement> HomeTabState::shownAnnouncements() const {
    // mid(0, 3) keeps the first three, or all of them when fewer are listed.
    return auth_ ? auth_->announcements().mid(0, kShownAnnouncements) : QList<Announcement>{};
}

bool HomeTabState::showPackageSelector() const {
    return auth_ && auth_->packages().size() >= 2;
}

int HomeTabState::selectedNodeId() const {
    return subscription_ ? subscription_->selectedNodeId() : -1;
}

void HomeTabState::handleVpnToggle() {
    // A false return from toggleConnection is turned into serverNeeded for the tab to handle.
    if (controller_ && !controller_->toggleConnection()) emit serverNeeded();
}

void HomeTabState::chooseNode(int nodeId) {
    if (!controller_ || !subscription_) return;
    // Looks the id up among the subscription's nodes and passes on the first match; an id no node
    // has does nothing.
    for (const ServerNode& node : subscription_->nodes()) {
        if (node.id == nodeId) {
            detach(controller_->chooseNode(node), lcUi(), QStringLiteral("[UI] "));
            return;
        }
    }
}
