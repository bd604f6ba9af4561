#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include "logs/log_service.h"

// The two buttons of the logs tab. Both do nothing while the store is empty: no notice, no dialog.
class LogsTabActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LogService* service READ service WRITE setService NOTIFY serviceChanged)

public:
    using QObject::QObject;

    LogService* service() const { return service_; }
    void setService(LogService* service);

    // Puts the store's export on the clipboard; true when it did, so that the notice shows.
    Q_INVOKABLE bool copy();
    // Whether a tap on the clear button opens the clear dialog.
    Q_INVOKABLE bool clearWanted() const;
    // The confirmed clear.
    Q_INVOKABLE void clear();

signals:
    void serviceChanged();

private:
    bool _hasEntries() const { return service_ && !service_->isEmpty(); }

    QPointer<LogService> service_;
};
