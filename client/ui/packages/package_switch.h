#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include "services/connection_controller.h"

class PackageSheetModel;

// The package sheet's action: a tap on a row switches to its package through the connection
// controller, unless it is the selected one. The controller lives for the whole run, so the switch may
// outlive the sheet that asked for it.
class PackageSwitch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ConnectionController* controller MEMBER controller_ NOTIFY controllerChanged)

public:
    using QObject::QObject;

    // Starts the switch to the package of `row` of the sheet's snapshot and returns without waiting;
    // false when the row is the selected package (or no package), so nothing happens.
    Q_INVOKABLE bool switchTo(PackageSheetModel* packages, int row);

signals:
    void controllerChanged();

private:
    QPointer<ConnectionController> controller_;
};
