/*
 * Keeps a copy of the shown announcement beside its index. setAnnouncements and advance go through
 * _show, which recomputes the copy and emits currentChanged when the copy or the index moved. It
 * emits slid only when both the old and the new announcement exist and their ids differ.
 */
#include "home/announcement_ticker.h"

AnnouncementTicker::AnnouncementTicker(QObject* parent) : QObject(parent) {
    timer_.setInterval(defaultPeriodMs);
    connect(&timer_, &QTimer::timeout, this, &AnnouncementTicker::advance);
}

void AnnouncementTicker::setAnnouncements(const QList<Announcement>& announcements) {
    if (announcements == announcements_) return;
    const bool newLength = announcements.size() != announcements_.size();
    announcements_ = announcements;
    emit announcementsChanged();
    // With the same length the place stays, but the entry there may differ, so _show recomputes
    // the copy and reports any change.
    if (!newLength) return _show(index_);
    const bool wasRunning = running();
    timer_.stop();
    _show(0);
    _startAutoScroll();
    if (running() != wasRunning) emit runningChanged();
}

void AnnouncementTicker::setPeriod(int milliseconds) {
    if (milliseconds == timer_.interval()) return;
    // QTimer restarts an active timer on a new interval; the place stays.
    timer_.setInterval(milliseconds);
    emit periodChanged();
}

void AnnouncementTicker::advance() {
    if (announcements_.isEmpty()) return;
    // With one announcement this gives 0 again, and _show then emits nothing.
    _show((index_ + 1) % int(announcements_.size()));
}

void AnnouncementTicker::_startAutoScroll() {
    if (announcements_.size() > 1) timer_.start();
}

void AnnouncementTicker::_show(int index) {
    const std::optional<Announcement> previous = shown_;
    const int previousIndex = index_;
    index_ = index;
    shown_.reset();
    // The bound check leaves shown_ empty for an empty list, where index 0 has no entry.
    if (index_ < announcements_.size()) shown_ = announcements_.at(index_);
    if (shown_ == previous && index_ == previousIndex) return;
    emit currentChanged();
    // The first announcement appears, and the last goes, with the card itself.
    if (previous && shown_ && shown_->id != previous->id) emit slid(*previous);
}
