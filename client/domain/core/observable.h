#pragma once

#include <QObject>

// Base of every change-notifying service. Listeners connect to `changed`; `notifyListeners` emits it
// synchronously, so a listener runs inside the notifying call and sees the new state. QML binds to the
// services' properties, each declared with NOTIFY changed.
class Observable : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void notifyListeners() { emit changed(); }

signals:
    void changed();
};
