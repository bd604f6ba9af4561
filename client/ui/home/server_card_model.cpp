/*
 * Follows the subscription and settings services, forwarding their changes as this card's changed
 * signal; the flag and localised name of the selected node are read on demand.
 */
#include "home/server_card_model.h"

#include "nodes/subscription_service.h"
#include "settings/settings_service.h"

void ServerCardModel::setSubscription(SubscriptionService* service) {
    if (service == subscription_) return;
    // Old connections are dropped first so a replaced service stops notifying.
    if (subscription_) disconnect(subscription_, nullptr, this, nullptr);
    subscription_ = service;
    _follow(service);
}

void ServerCardModel::setSettings(SettingsService* service) {
    if (service == settings_) return;
    if (settings_) disconnect(settings_, nullptr, this, nullptr);
    settings_ = service;
    _follow(service);
}

void ServerCardModel::_follow(QObject* service) {
    // Only Observable services are forwarded; changed fires regardless, since the service itself
    // was swapped.
    if (auto* observable = qobject_cast<Observable*>(service))
        connect(observable, &Observable::changed, this, &ServerCardModel::changed);
    emit changed();
}

bool ServerCardModel::hasSelectedNode() const {
    return subscription_ && subscription_->selectedNode();
}

QString ServerCardModel::flag() const {
    return hasSelectedNode() ? subscription_->selectedNode()->flag : QString();
}

QString ServerCardModel::name() const {
    if (!hasSelectedNode()) return {};
    // Without settings, names use the "zh" locale code.
    const QString locale = settings_ ? settings_->localeCode() : QStringLiteral("zh");
    return subscription_->selectedNode()->displayName(locale);
}
