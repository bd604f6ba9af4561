#include "home/home_tab_state.h"

#include "core/detached_task.h"
#include "home/home_tab_logic.h"

void HomeTabState::follow(Observable* previous, Observable* next) {
    if (previous) disconnect(previous, nullptr, this, nullptr);
    if (next) connect(next, &Observable::changed, this, &HomeTabState::changed);
}

void HomeTabState::setAuth(AuthService* service) {
    if (service == auth_) return;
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

void HomeTabState::setController(ConnectionController* controller) {
    if (controller == controller_) return;
    controller_ = controller;
    emit changed();
}

void HomeTabState::setVpn(VpnService* service) {
    if (service == vpn_) return;
    follow(vpn_, service);
    vpn_ = service;
    emit changed();
}

int HomeTabState::connectionState() const {
    return static_cast<int>(vpn_ ? vpn_->state() : VpnConnectionState::disconnected);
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

bool HomeTabState::isConnected() const {
    return vpn_ && vpn_->state() == VpnConnectionState::connected;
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

QVariantList HomeTabState::shownAnnouncements() const {
    return auth_ ? auth_->announcementList().mid(0, kShownAnnouncements) : QVariantList();
}

bool HomeTabState::showPackageSelector() const {
    return auth_ && auth_->packages().size() >= 2;
}

int HomeTabState::selectedNodeId() const {
    return subscription_ ? subscription_->selectedNodeId() : -1;
}

void HomeTabState::handleVpnToggle() {
    if (controller_ && !controller_->toggleConnection()) emit serverNeeded();
}

void HomeTabState::chooseNode(int nodeId) {
    if (!controller_) return;
    for (const ServerNode& node : controller_->subscription().nodes()) {
        if (node.id == nodeId) {
            detach(controller_->chooseNode(node), lcUi(), QStringLiteral("[UI] "));
            return;
        }
    }
}
