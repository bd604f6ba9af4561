/*
 * Decides after each log list rebuild whether to scroll to the end, and exposes the count last
 * seen to QML.
 */
#include "ui/log_scroll_rule.h"

bool LogScrollRule::rebuild(int count) {
    if (count <= 0) {
        // An empty store resets the count and marks the list as not yet shown, so the next list
        // starts at the top.
        setLastSeenCount(0);
        listShown_ = false;
        return false;
    }
    const bool attached = listShown_;
    listShown_ = true;
    if (lastSeenCount_ >= count) return false;
    setLastSeenCount(count);
    return attached;
}

void LogScrollRule::setLastSeenCount(int count) {
    // Notifies only on a real change.
    if (count == lastSeenCount_) return;
    lastSeenCount_ = count;
    emit lastSeenCountChanged();
}
