#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQuickItem>
#include <QVariantMap>

#include "account/announcement.h"

// Opens the package sheet and the announcement detail over the window of `context`, an item of the
// screen that opens them. Each is made in the QML context of `context`, opened at once, owned by `context`
// and removes itself when closed; every function returns it (null when it could not be made).
class Modals : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The package sheet, on a snapshot of the packages and the selection taken now.
    Q_INVOKABLE QObject* openPackageSheet(QQuickItem* context);
    // The detail of one announcement.
    Q_INVOKABLE QObject* showAnnouncementDetail(QQuickItem* context, const Announcement& announcement);

private:
    QObject* _open(QQuickItem* context, const QString& file, const QVariantMap& properties);
};
