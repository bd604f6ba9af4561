/*
 * Gathers the home tab's view of four services and what its buttons do. Each setter rewires change
 * forwarding so any service's changed signal becomes this object's changed, and every property is
 * read live from the services, with a fallback when one is missing. The connect button follows a
 * plan from planVpnToggle; choosing a server runs a coroutine that selects the node and moves a
 * live tunnel to it.
 */
#include "ui/home_tab_state.h"

#include "ui/home_tab_logic.h"
#include "ui/vpn_toggle.h"

// Disconnects the old service before connecting the new one, so one service never forwards twice.
void HomeTabState::follow(Observable* previous, Observable* next) {
    if (previous) disconnect(previous, nullptr, this, nullptr);
    if (next) connect(next, &Observable::changed, this, &HomeTabState::changed);
}

void HomeTabState::setAuth(AuthService* service) {
    if (service == auth_) return;
    // Called before storing, while the old pointer is still at hand to disconnect.
    follow(auth_, service);
    auth_ = service;
    emit changed();
}

void HomeTabState::setSubscription(SubscriptionService* service) {
    if (service == subscription_) return;
    follow(subscription_, service);
    subscription_ = service;
    emit changed();
}

void HomeTabState::setSettings(SettingsService* service) {
    if (service == settings_) return;
    follow(settings_, service);
    settings_ = service;
    emit changed();
}

void HomeTabState::setVpn(VpnService* service) {
    if (service == vpn_) return;
    follow(vpn_, service);
    vpn_ = service;
    emit changed();
}

int HomeTabState::connectionState() const {
    // No VPN service reads as disconnected.
    return static_cast<int>(vpn_ ? vpn_->state() : VpnConnectionState::disconnected);
}

qint64 HomeTabState::connectedDurationMs() const {
    return vpn_ ? vpn_->connectedDurationMs() : 0;
}

QString HomeTabState::uploadText() const {
    return HomeTabLogic::formatSpeed(vpn_ ? vpn_->uploadSpeed() : 0);
}

QString HomeTabState::downloadText() const {
    return HomeTabLogic::formatSpeed(vpn_ ? vpn_->downloadSpeed() : 0);
}

bool HomeTabState::isConnected() const {
    return vpn_ && vpn_->state() == VpnConnectionState::connected;
}

bool HomeTabState::showAnnouncementCard() const {
    return auth_ && !auth_->announcements().isEmpty();
}

QVariantList HomeTabState::shownAnnouncements() const {
    // mid returns fewer than three when the list is shorter, and an empty list when it is empty.
    return auth_ ? auth_->announcementList().mid(0, kShownAnnouncements) : QVariantList();
}

bool HomeTabState::showPackageSelector() const {
    // The selector appears only with two or more packages to choose between.
    return auth_ && auth_->packages().size() >= 2;
}

int HomeTabState::selectedNodeId() const {
    return subscription_ ? subscription_->selectedNodeId() : -1;
}

namespace {

bool isSmart(const SettingsService* settings) {
    // No settings counts as smart routing.
    return !settings || settings->routingMode() == ProxyMode::smart;
}

}  // namespace

void HomeTabState::handleVpnToggle() {
    // Without both services the tap does nothing.
    if (!vpn_ || !subscription_) return;
    const VpnTogglePlan plan =
        planVpnToggle(vpn_->state(), subscription_->selectedNode(), subscription_->nodes());
    switch (plan.action) {
        case VpnTogglePlan::Action::stop:
            vpn_->stop();
            return;
        case VpnTogglePlan::Action::needServer:
            emit serverNeeded();
            return;
        case VpnTogglePlan::Action::start:
            // selectFirst means no node was selected, so the planned node becomes the selection
            // before starting.
            if (plan.selectFirst) subscription_->selectNode(plan.node);
            vpn_->start(*plan.node, subscription_->nodes(), isSmart(settings_));
            return;
    }
}

void HomeTabState::chooseNode(int nodeId) {
    if (!subscription_) return;
    // An id not in the list does nothing.
    for (const ServerNode& node : subscription_->nodes()) {
        if (node.id == nodeId) {
            // The task starts and is not awaited; its QPointer copies let it notice services
            // destroyed while it waits.
            applyChosenNode(subscription_, vpn_, settings_, node);
            return;
        }
    }
}

QCoro::Task<void> HomeTabState::applyChosenNode(QPointer<SubscriptionService> subscription,
                                                QPointer<VpnService> vpn, QPointer<SettingsService> settings,
                                                ServerNode node) {
    subscription->selectNode(node);
    // The tunnel moves only in the states switchesToChosenNode accepts; otherwise selecting is
    // all.
    if (!vpn || !switchesToChosenNode(vpn->state())) co_return;
    const bool switched = co_await vpn->switchNode(node);
    // Services may be gone after the await, so they are checked again; a failed hot switch falls
    // back to a full start.
    if (switched || !vpn || !subscription) co_return;
    co_await vpn->start(node, subscription->nodes(), isSmart(settings));
}
