#pragma once

#include <QObject>
#include <QString>

#include "platform/desktop_notifier.h"

// Notices through the freedesktop notification service: a `Notify` call to org.freedesktop.Notifications
// on the session bus, asynchronous, its answer only read for a failure. The bus is reached at the first
// notice, not before. No service on the bus (or no bus) is logged once, at debug level.
class FreedesktopNotifier : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    explicit FreedesktopNotifier(QString appName, QObject* parent = nullptr);

    void show(const DesktopNotification& notification) override;

private:
    void _noteUnavailable(const QString& reason);

    QString appName_;
    bool unavailableLogged_ = false;
};
