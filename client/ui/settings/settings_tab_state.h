#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "account/auth_service.h"
#include "settings/settings_service.h"
#include "tunnel/connection_controller.h"

// What the settings tab shows besides the settings themselves, and its actions. Every action starts its
// operation and returns without waiting; the tab learns the outcome from the services' notifications.
class SettingsTabState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthService* auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(SettingsService* settings MEMBER settings_ NOTIFY servicesChanged)
    Q_PROPERTY(ConnectionController* controller MEMBER controller_ NOTIFY servicesChanged)
    // The signed-in account's e-mail address; empty when there is none to show.
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    Q_PROPERTY(QString websiteLabel READ websiteLabel CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    using QObject::QObject;

    AuthService* auth() const { return auth_; }
    void setAuth(AuthService* auth);
    QString email() const;
    static QString websiteLabel();
    static QString version();

    // The language card: stores the code; the window follows when the settings notify.
    Q_INVOKABLE void chooseLocale(const QString& code);
    // The VPN mode card ("smart", anything else is global): the controller's mode change, not waited
    // for.
    Q_INVOKABLE void chooseMode(const QString& value);
    // The start-at-login and connect-on-start switches: store the choice, not waited for; the switches
    // follow the settings' notification (and stay as they were when the choice could not be stored).
    Q_INVOKABLE void setStartAtLogin(bool enabled);
    Q_INVOKABLE void setConnectOnStart(bool enabled);
    // The traffic block's switch and its local-network sub-option: stored the same way, taken at the
    // next connect.
    Q_INVOKABLE void setBlockWhenTunnelDrops(bool enabled);
    Q_INVOKABLE void setBlockAllowsLocalNetwork(bool enabled);
    // How the connection and the servers are watched: stored the same way, followed at once.
    Q_INVOKABLE void setCheckHealth(bool enabled);
    Q_INVOKABLE void setTestThroughProtocol(bool enabled);
    Q_INVOKABLE void setSwitchServerAutomatically(bool enabled);
    Q_INVOKABLE void openWebsite();
    // The confirmed logout: the session stops a running tunnel first, then forgets the account.
    Q_INVOKABLE void logout();

signals:
    void authChanged();
    void servicesChanged();
    void emailChanged();

private:
    QPointer<AuthService> auth_;
    QPointer<SettingsService> settings_;
    QPointer<ConnectionController> controller_;
};
