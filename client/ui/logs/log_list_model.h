#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>

#include "logs/log_entry.h"
#include "logs/log_service.h"

// The entries of the log store as rows of the log view, oldest first. Each change of the store is
// applied as the rows that left the front and the rows that arrived at the end, so the view keeps its
// laid-out rows and its scroll position; `rebuilt` follows every change with the store's new count.
class LogListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LogService* service READ service WRITE setService NOTIFY serviceChanged)
    Q_PROPERTY(int count READ count NOTIFY rebuilt)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    enum Role { RichTextRole = Qt::UserRole + 1, TimeRole, MessageRole };

    explicit LogListModel(QObject* parent = nullptr);

    LogService* service() const { return service_; }
    void setService(LogService* service);
    int count() const { return int(rows_.size()); }
    // The monospaced face the rows are drawn in.
    static QString fontFamily();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void serviceChanged();
    void rebuilt();

private:
    void _sync();

    QPointer<LogService> service_;
    QList<LogEntry> rows_;
};

// When the log list follows the store to its newest entry. The list is rebuilt on every change of the
// store with the store's entry count:
// - a list built anew (the first entries, or the first after the empty state) starts at the top;
// - every later growth scrolls to the end, even when the reader had scrolled up;
// - once the store holds its maximum the count no longer grows, so the list no longer scrolls by itself;
// - an empty store shows the empty state and counting starts again from 0.
class LogScrollRule : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    int lastSeenCount() const { return lastSeenCount_; }

    // One rebuild with `count` entries in the store; true when the list should now scroll to its end.
    Q_INVOKABLE bool rebuild(int count);

private:
    int lastSeenCount_ = 0;
    // Whether the previous rebuild showed the list, so that the list is already laid out and attached to
    // its scroll position.
    bool listShown_ = false;
};
