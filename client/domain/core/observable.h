#pragma once

#include <QObject>

// Base of every change-notifying service: each emits `changed` on every change of its state, directly,
// so a connected slot runs inside the changing call and sees the new state. A service whose parts
// change at different rates also has a signal per part, for receivers that show only one of them.
class Observable : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();
};
