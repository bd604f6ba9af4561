#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "services/auth_service.h"
#include "services/settings_service.h"
#include "services/subscription_service.h"
#include "services/vpn_service.h"

// The home tab's own share: what its connect button and traffic card show, which of the announcement
// card and the package selector are shown, and what a press of the connect button or a server chosen
// in the sheet does to the node list and the tunnel.
class HomeTabState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AuthService* auth READ auth WRITE setAuth NOTIFY changed)
    Q_PROPERTY(SubscriptionService* subscription READ subscription WRITE setSubscription NOTIFY changed)
    Q_PROPERTY(SettingsService* settings READ settings WRITE setSettings NOTIFY changed)
    Q_PROPERTY(VpnService* vpn READ vpn WRITE setVpn NOTIFY changed)

    // Connect button and traffic card.
    Q_PROPERTY(int connectionState READ connectionState NOTIFY changed)
    Q_PROPERTY(qint64 connectedDurationMs READ connectedDurationMs NOTIFY changed)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY changed)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY changed)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)

    // Announcement card and package selector.
    Q_PROPERTY(bool showAnnouncementCard READ showAnnouncementCard NOTIFY changed)
    // The first three announcements, as the session lists them.
    Q_PROPERTY(QVariantList shownAnnouncements READ shownAnnouncements NOTIFY changed)
    Q_PROPERTY(bool showPackageSelector READ showPackageSelector NOTIFY changed)

    // Id of the selected node, -1 when none: what the server sheet highlights.
    Q_PROPERTY(int selectedNodeId READ selectedNodeId NOTIFY changed)

public:
    static constexpr int kShownAnnouncements = 3;

    using QObject::QObject;

    AuthService* auth() const { return auth_; }
    void setAuth(AuthService* service);
    SubscriptionService* subscription() const { return subscription_; }
    void setSubscription(SubscriptionService* service);
    SettingsService* settings() const { return settings_; }
    void setSettings(SettingsService* service);
    VpnService* vpn() const { return vpn_; }
    void setVpn(VpnService* service);

    int connectionState() const;
    qint64 connectedDurationMs() const;
    QString uploadText() const;
    QString downloadText() const;
    bool isConnected() const;

    bool showAnnouncementCard() const;
    QVariantList shownAnnouncements() const;
    bool showPackageSelector() const;

    int selectedNodeId() const;

    // The connect button's tap: stops a connection that is up or under way, otherwise connects through
    // the selected node (or the first one, which it selects). With no node at all it emits
    // `serverNeeded` and changes nothing.
    Q_INVOKABLE void handleVpnToggle();

    // What the server sheet runs with the chosen node: selects it and, while a connection is up or
    // under way, moves the tunnel to it (hot switch first, full restart when that fails).
    Q_INVOKABLE void chooseNode(int nodeId);

    // The same, to its end; for callers that wait.
    static QCoro::Task<void> applyChosenNode(QPointer<SubscriptionService> subscription,
                                             QPointer<VpnService> vpn, QPointer<SettingsService> settings,
                                             ServerNode node);

signals:
    void changed();
    void serverNeeded();

private:
    void follow(Observable* previous, Observable* next);

    QPointer<AuthService> auth_;
    QPointer<SubscriptionService> subscription_;
    QPointer<SettingsService> settings_;
    QPointer<VpnService> vpn_;
};
