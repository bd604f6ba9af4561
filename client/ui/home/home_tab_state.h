#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "account/auth_service.h"
#include "home/connection_state.h"
#include "l10n/app_localizations.h"
#include "nodes/subscription_service.h"
#include "tunnel/connection_controller.h"
#include "tunnel/tunnel_health_monitor.h"
#include "tunnel/vpn_service.h"

// The home tab's own share: what its connect button, the line under it and the traffic card show, which
// of the announcement card and the package selector are shown; a press of the connect button and a
// server chosen in the sheet go to the connection controller. Each group of properties has its own
// signal, so that the traffic poll every second wakes only the bindings of the figures it changes.
class HomeTabState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AuthService* auth READ auth WRITE setAuth NOTIFY sourcesChanged)
    Q_PROPERTY(
        SubscriptionService* subscription READ subscription WRITE setSubscription NOTIFY sourcesChanged)
    Q_PROPERTY(ConnectionController* controller READ controller WRITE setController NOTIFY sourcesChanged)
    Q_PROPERTY(VpnService* vpn READ vpn WRITE setVpn NOTIFY sourcesChanged)
    Q_PROPERTY(TunnelHealthMonitor* health READ health WRITE setHealth NOTIFY sourcesChanged)
    Q_PROPERTY(AppLocalizations* l10n READ l10n WRITE setL10n NOTIFY failureChanged)

    // Connect button and traffic card.
    Q_PROPERTY(ConnectionState::Value connectionState READ connectionState NOTIFY connectionChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY connectionChanged)
    // Whole milliseconds, as a QML number.
    Q_PROPERTY(double connectedDurationMs READ connectedDurationMs NOTIFY trafficChanged)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY trafficChanged)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY trafficChanged)
    // Why the last connect failed, in the language of `l10n`; empty while none failed, and once the next
    // attempt has begun.
    Q_PROPERTY(QString failureText READ failureText NOTIFY failureChanged)
    // The tunnel has stopped while the traffic block holds: the home tab offers to reconnect or let go.
    Q_PROPERTY(bool trafficBlocked READ trafficBlocked NOTIFY connectionChanged)
    // The last health check of the connected tunnel, in the language of `l10n` ("Stable · 84 ms"); empty
    // while not connected, before the first check and while the checks are switched off.
    Q_PROPERTY(QString healthText READ healthText NOTIFY healthChanged)
    // The last check found the tunnel slow or not responding.
    Q_PROPERTY(bool healthWarning READ healthWarning NOTIFY healthChanged)

    // Announcement card and package selector.
    Q_PROPERTY(bool showAnnouncementCard READ showAnnouncementCard NOTIFY accountChanged)
    // The first three announcements, as the session lists them.
    Q_PROPERTY(QList<Announcement> shownAnnouncements READ shownAnnouncements NOTIFY accountChanged)
    Q_PROPERTY(bool showPackageSelector READ showPackageSelector NOTIFY accountChanged)

    // Id of the selected node, -1 when none: what the server sheet highlights.
    Q_PROPERTY(int selectedNodeId READ selectedNodeId NOTIFY selectionChanged)

public:
    static constexpr int kShownAnnouncements = 3;

    using QObject::QObject;

    AuthService* auth() const { return auth_; }
    void setAuth(AuthService* service);
    SubscriptionService* subscription() const { return subscription_; }
    void setSubscription(SubscriptionService* service);
    ConnectionController* controller() const { return controller_; }
    void setController(ConnectionController* controller);
    VpnService* vpn() const { return vpn_; }
    void setVpn(VpnService* service);
    TunnelHealthMonitor* health() const { return health_; }
    void setHealth(TunnelHealthMonitor* monitor);
    AppLocalizations* l10n() const { return l10n_; }
    void setL10n(AppLocalizations* l10n);

    ConnectionState::Value connectionState() const;
    bool isConnected() const;
    double connectedDurationMs() const;
    QString uploadText() const;
    QString downloadText() const;
    QString failureText() const;
    bool trafficBlocked() const;
    QString healthText() const;
    bool healthWarning() const;

    bool showAnnouncementCard() const;
    QList<Announcement> shownAnnouncements() const;
    bool showPackageSelector() const;

    int selectedNodeId() const;

    // The connect button's tap: stops a connection that is up or under way, otherwise connects through
    // the selected node (or the first one, which it selects). With no node at all it emits
    // `serverNeeded` and changes nothing.
    Q_INVOKABLE void handleVpnToggle();

    // What the server sheet's choice does: the controller's `chooseNode` with the node of that id
    // (an unknown id does nothing), not waited for.
    Q_INVOKABLE void chooseNode(int nodeId);

    // The blocked card's buttons: a reconnect that keeps the block throughout, or the user's disconnect,
    // which removes it; neither waited for.
    Q_INVOKABLE void reconnectBlocked();
    Q_INVOKABLE void disconnectBlocked();

signals:
    void sourcesChanged();
    void connectionChanged();
    void trafficChanged();
    void failureChanged();
    void healthChanged();
    void accountChanged();
    void selectionChanged();
    void serverNeeded();

private:
    // A new source changes every group that reads it.
    void _emitAll();

    QPointer<AuthService> auth_;
    QPointer<SubscriptionService> subscription_;
    QPointer<ConnectionController> controller_;
    QPointer<VpnService> vpn_;
    QPointer<TunnelHealthMonitor> health_;
    QPointer<AppLocalizations> l10n_;
};
