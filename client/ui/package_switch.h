#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include "models/vpn_package.h"
#include "services/auth_service.h"
#include "services/subscription_service.h"
#include "services/vpn_service.h"

class PackageSheetModel;

// Makes `package` the active one: a connection up or under way is stopped first and its tunnel core
// waited for, then the session takes the package, the node list gets its nodes and its first node (or
// none) is selected. The VPN stays disconnected afterwards. The services live for the whole run, so the
// switch may outlive the sheet that asked for it.
QCoro::Task<void> switchPackage(AuthService& auth, SubscriptionService& subscription, VpnService& vpn,
                                VpnPackage package);

// The package sheet's action: a tap on a row switches to its package, unless it is the selected one.
class PackageSwitch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthService* auth MEMBER auth_ NOTIFY servicesChanged)
    Q_PROPERTY(SubscriptionService* subscription MEMBER subscription_ NOTIFY servicesChanged)
    Q_PROPERTY(VpnService* vpn MEMBER vpn_ NOTIFY servicesChanged)

public:
    using QObject::QObject;

    // Starts the switch to the package of `row` of the sheet's snapshot and returns without waiting;
    // false when the row is the selected package (or no package), so nothing happens.
    Q_INVOKABLE bool switchTo(PackageSheetModel* packages, int row);

signals:
    void servicesChanged();

private:
    QPointer<AuthService> auth_;
    QPointer<SubscriptionService> subscription_;
    QPointer<VpnService> vpn_;
};
