/*
 * Mirrors the log service's entries as QML list rows. Each time the service reports a change,
 * _sync works out how many rows left the front, removes them, then inserts any new tail, so the
 * view sees minimal row changes. rebuilt is emitted after every sync, and the LogScrollRule there
 * uses the resulting count to decide whether to follow the end.
 */
#include "logs/log_list_model.h"

#include <algorithm>

#include "logs/log_row_text.h"

namespace {

// How many rows left the front of `before` so that what stays is the start of `after`. The store only
// appends and drops its oldest entries, so this is almost always 0 or 1; a list that shares nothing
// gives the whole length.
qsizetype droppedFromFront(const QList<LogEntry>& before, const QList<LogEntry>& after) {
    // Tries the smallest drop first: before [a,b,c] and after [b,c,d] fail at 0 because a differs
    // from b, and succeed at 1 because [b,c] is the start of after.
    for (qsizetype dropped = 0; dropped < before.size(); ++dropped) {
        const qsizetype kept = before.size() - dropped;
        if (kept <= after.size() && std::equal(before.begin() + dropped, before.end(), after.begin()))
            return dropped;
    }
    // Without any overlap every old row is removed; an empty before gives 0, which is the same
    // result.
    return before.size();
}

}  // namespace

LogListModel::LogListModel(QObject* parent) : QAbstractListModel(parent) {}

void LogListModel::setService(LogService* service) {
    if (service == service_) return;
    // The old service's connections to this model are cut first, so its changes no longer trigger
    // a sync.
    if (service_) disconnect(service_, nullptr, this, nullptr);
    service_ = service;
    if (service_) connect(service_, &LogService::changed, this, &LogListModel::_sync);
    emit serviceChanged();
    // Syncs at once, so a new service's entries, or an empty list without a service, show up
    // without waiting for a change.
    _sync();
}

void LogListModel::_sync() {
    // Without a service the list is empty, so all existing rows are removed.
    const QList<LogEntry> entries = service_ ? service_->logs() : QList<LogEntry>{};
    const qsizetype dropped = droppedFromFront(rows_, entries);
    if (dropped > 0) {
        beginRemoveRows({}, 0, int(dropped - 1));
        rows_.remove(0, dropped);
        endRemoveRows();
    }
    // After the removal rows_ is a prefix of entries, so the whole list can be replaced inside an
    // insertion of just the new tail.
    if (entries.size() > rows_.size()) {
        beginInsertRows({}, int(rows_.size()), int(entries.size() - 1));
        rows_ = entries;
        endInsertRows();
    }
    // Emitted even when nothing changed, so listeners always receive a fresh count.
    emit rebuilt();
}

QString LogListModel::fontFamily() {
    return LogRowText::fontFamily();
}

int LogListModel::rowCount(const QModelIndex& parent) const {
    // Flat list: a valid parent has no children.
    return parent.isValid() ? 0 : count();
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    // Rows outside the list and unknown roles give an empty QVariant.
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const LogEntry& entry = rows_.at(index.row());
    switch (role) {
        case RichTextRole:
            return LogRowText::richText(entry);
        case TimeRole:
            return entry.time;
        case MessageRole:
            return entry.message;
    }
    return {};
}

QHash<int, QByteArray> LogListModel::roleNames() const {
    return {{RichTextRole, "richText"}, {TimeRole, "time"}, {MessageRole, "message"}};
}

// The same scroll decision as LogScrollRule in log_scroll_rule.cpp, except that no change
// notification is sent.
bool LogScrollRule::rebuild(int count) {
    if (count <= 0) {
        lastSeenCount_ = 0;
        listShown_ = false;
        return false;
    }
    // Whether the list was already shown before this rebuild; the first rebuild with entries
    // returns false even though it records the count.
    const bool attached = listShown_;
    listShown_ = true;
    // A count that holds steady or shrinks while still above zero never triggers a scroll.
    if (lastSeenCount_ >= count) return false;
    lastSeenCount_ = count;
    return attached;
}
