#pragma once

#include <QObject>
#include <QString>

#include "tunnel/connection_notice_policy.h"

class DesktopNotifier;
class SettingsService;
class VpnService;
struct DesktopNotification;

// The desktop notifications of the connection, in the window's language: the tunnel ending without the
// user asking, the traffic block taking over (both decided by ConnectionNoticePolicy from the VPN
// service's changes), and an automatic server switch, which its sender reports here.
class ConnectionNotifications : public QObject {
    Q_OBJECT
public:
    ConnectionNotifications(VpnService& vpn, SettingsService& settings, DesktopNotifier& notifier,
                            QObject* parent = nullptr);

public slots:
    // The tunnel moved from `fromServer` to `toServer` on its own, since the first stopped working.
    void showAutomaticSwitch(const QString& fromServer, const QString& toServer);

private:
    void _observe();
    // In the language the settings hold now.
    void _show(ConnectionNotice notice);
    void _send(const DesktopNotification& notification);

    VpnService& vpn_;
    SettingsService& settings_;
    DesktopNotifier& notifier_;
    ConnectionNoticePolicy policy_;
};
