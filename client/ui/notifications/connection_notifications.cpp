/*
 * Turns VPN service changes and automatic server switches into desktop notifications. Each change
 * of the service is sampled as a state, starting and blocked observation and handed to the policy,
 * which decides whether a notice is due. Stop requests are forwarded to the policy as they arrive.
 * Texts are loaded again for every notice, so a language change in the settings applies to the
 * next one, and every notice's summary is logged before it reaches the notifier.
 */
#include "notifications/connection_notifications.h"

#include "core/log_categories.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/desktop_notifier.h"
#include "settings/settings_service.h"
#include "tunnel/vpn_service.h"

namespace {

std::unique_ptr<AppLocalizations> textsFor(const SettingsService& settings) {
    return AppLocalizationsDelegate::load(AppLocalizationsDelegate::resolve(settings.localeCode()));
}

}  // namespace

ConnectionNotifications::ConnectionNotifications(VpnService& vpn, SettingsService& settings,
                                                 DesktopNotifier& notifier, QObject* parent)
    : QObject(parent), vpn_(vpn), settings_(settings), notifier_(notifier) {
    // The enum is reduced to a flag: the policy only learns whether the requested stop releases
    // the traffic block.
    connect(&vpn_, &VpnService::stopRequested, this, [this](VpnService::BlockAfterStop block) {
        policy_.stopRequested(block == VpnService::BlockAfterStop::release);
    });
    connect(&vpn_, &Observable::changed, this, &ConnectionNotifications::_observe);
    // A block left by the last run is there before the first change.
    _observe();
}

void ConnectionNotifications::_observe() {
    const TunnelObservation now{vpn_.state(), vpn_.isStarting(), vpn_.trafficBlocked()};
    if (const std::optional<ConnectionNotice> notice = policy_.observe(now)) _show(*notice);
}

void ConnectionNotifications::_show(ConnectionNotice notice) {
    const auto texts = textsFor(settings_);
    switch (notice) {
        case ConnectionNotice::unexpectedDisconnect:
            _send({texts->noticeDisconnected(), texts->noticeDisconnectedBody(vpn_.serverName()),
                   DesktopNotification::Urgency::normal});
            return;
        case ConnectionNotice::trafficBlocked:
            _send({texts->trafficBlocked(), texts->noticeBlockedBody(),
                   DesktopNotification::Urgency::critical});
            return;
    }
}

void ConnectionNotifications::showAutomaticSwitch(const QString& fromServer, const QString& toServer) {
    const auto texts = textsFor(settings_);
    _send({texts->noticeSwitched(), texts->noticeSwitchedBody(fromServer, toServer),
           DesktopNotification::Urgency::normal});
}

void ConnectionNotifications::_send(const DesktopNotification& notification) {
    qCInfo(lcUi).noquote() << "[Notifications] " + notification.summary;
    notifier_.show(notification);
}
