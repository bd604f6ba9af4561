/*
 * Keeps the index of the shown id and moves it on a timer; setIds and advance both go through
 * show, which emits the index and id signals only when each really differs from before the change.
 */
#include "ui/announcement_ticker.h"

AnnouncementTicker::AnnouncementTicker(QObject* parent) : QObject(parent) {
    timer_.setInterval(defaultPeriodMs);
    connect(&timer_, &QTimer::timeout, this, &AnnouncementTicker::advance);
}

void AnnouncementTicker::setIds(const QList<int>& ids) {
    if (ids == ids_) return;
    // Taken before the list is replaced, so a same-length list with a different entry at the kept
    // index still reports currentIdChanged.
    const int previousId = currentId();
    const bool newLength = ids.size() != ids_.size();
    ids_ = ids;
    emit idsChanged();
    if (!newLength) {
        if (currentId() != previousId) emit currentIdChanged();
        return;
    }
    const bool wasRunning = running();
    timer_.stop();
    show(0, previousId);
    startAutoScroll();
    if (running() != wasRunning) emit runningChanged();
}

void AnnouncementTicker::setPeriod(int milliseconds) {
    if (milliseconds == timer_.interval()) return;
    // QTimer restarts an active timer on a new interval; the index stays.
    timer_.setInterval(milliseconds);
    emit periodChanged();
}

void AnnouncementTicker::advance() {
    if (ids_.isEmpty()) return;
    // With one id, (0 + 1) % 1 is 0, so nothing is emitted.
    show((index_ + 1) % ids_.size(), currentId());
}

void AnnouncementTicker::startAutoScroll() {
    if (ids_.size() > 1) timer_.start();
}

void AnnouncementTicker::show(int index, int previousId) {
    if (index != index_) {
        index_ = index;
        emit currentIndexChanged();
    }
    if (currentId() != previousId) emit currentIdChanged();
}
