#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "nodes/subscription_service.h"
#include "settings/settings_service.h"

// What the home tab's server card shows: the selected node's flag code and its name in the language
// of the settings, or that no node is selected.
class ServerCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(SubscriptionService* subscription READ subscription WRITE setSubscription NOTIFY changed)
    Q_PROPERTY(SettingsService* settings READ settings WRITE setSettings NOTIFY changed)
    Q_PROPERTY(bool hasSelectedNode READ hasSelectedNode NOTIFY changed)
    Q_PROPERTY(QString flag READ flag NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)

public:
    using QObject::QObject;

    SubscriptionService* subscription() const { return subscription_; }
    void setSubscription(SubscriptionService* service);
    SettingsService* settings() const { return settings_; }
    void setSettings(SettingsService* service);

    bool hasSelectedNode() const;
    QString flag() const;
    QString name() const;

signals:
    void changed();

private:
    void _follow(QObject* service);

    QPointer<SubscriptionService> subscription_;
    QPointer<SettingsService> settings_;
};
