#pragma once

#include <QObject>

// Base of every change-notifying service. Receivers connect to the signal `changed`, which
// `notifyListeners` emits synchronously, so a connected slot runs inside the notifying call and sees the
// new state. QML binds to the services' properties, each declared with NOTIFY changed.
class Observable : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void notifyListeners() { emit changed(); }

signals:
    void changed();
};
