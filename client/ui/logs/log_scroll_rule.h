#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

// When the log list follows the store to its newest entry. The list is rebuilt on every change of the
// store with the store's entry count:
// - a list built anew (the first entries, or the first after the empty state) starts at the top;
// - every later growth scrolls to the end, even when the reader had scrolled up;
// - once the store holds its maximum the count no longer grows, so the list no longer scrolls by itself;
// - an empty store shows the empty state and counting starts again from 0.
class LogScrollRule : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int lastSeenCount READ lastSeenCount NOTIFY lastSeenCountChanged)

public:
    using QObject::QObject;

    int lastSeenCount() const { return lastSeenCount_; }

    // One rebuild with `count` entries in the store; true when the list should now scroll to its end.
    Q_INVOKABLE bool rebuild(int count);

signals:
    void lastSeenCountChanged();

private:
    void setLastSeenCount(int count);

    int lastSeenCount_ = 0;
    // Whether the previous rebuild showed the list, so that the list is already laid out and attached to
    // its scroll position.
    bool listShown_ = false;
};
