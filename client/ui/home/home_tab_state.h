#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "account/auth_service.h"
#include "nodes/subscription_service.h"
#include "tunnel/connection_controller.h"
#include "tunnel/vpn_service.h"

// The home tab's own share: what its connect button and traffic card show, which of the announcement
// card and the package selector are shown; a press of the connect button and a server chosen in the
// sheet go to the connection controller.
class HomeTabState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AuthService* auth READ auth WRITE setAuth NOTIFY changed)
    Q_PROPERTY(SubscriptionService* subscription READ subscription WRITE setSubscription NOTIFY changed)
    Q_PROPERTY(ConnectionController* controller READ controller WRITE setController NOTIFY changed)
    Q_PROPERTY(VpnService* vpn READ vpn WRITE setVpn NOTIFY changed)

    // Connect button and traffic card.
    Q_PROPERTY(int connectionState READ connectionState NOTIFY changed)
    // Whole milliseconds, as a QML number.
    Q_PROPERTY(double connectedDurationMs READ connectedDurationMs NOTIFY changed)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY changed)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY changed)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
    // The tunnel has stopped while the traffic block holds: the home tab offers to reconnect or let go.
    Q_PROPERTY(bool trafficBlocked READ trafficBlocked NOTIFY changed)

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
    ConnectionController* controller() const { return controller_; }
    void setController(ConnectionController* controller);
    VpnService* vpn() const { return vpn_; }
    void setVpn(VpnService* service);

    int connectionState() const;
    double connectedDurationMs() const;
    QString uploadText() const;
    QString downloadText() const;
    bool isConnected() const;
    bool trafficBlocked() const;

    bool showAnnouncementCard() const;
    QVariantList shownAnnouncements() const;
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
    void changed();
    void serverNeeded();

private:
    void follow(Observable* previous, Observable* next);

    QPointer<AuthService> auth_;
    QPointer<SubscriptionService> subscription_;
    QPointer<ConnectionController> controller_;
    QPointer<VpnService> vpn_;
};
