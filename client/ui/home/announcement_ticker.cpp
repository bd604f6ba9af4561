#include "home/announcement_ticker.h"

namespace {

QVariant idOf(const QVariantMap& announcement) {
    return announcement.value(QStringLiteral("id"));
}

}  // namespace

AnnouncementTicker::AnnouncementTicker(QObject* parent) : QObject(parent) {
    timer_.setInterval(defaultPeriodMs);
    connect(&timer_, &QTimer::timeout, this, &AnnouncementTicker::advance);
}

QVariantMap AnnouncementTicker::current() const {
    return index_ < announcements_.size() ? announcements_.at(index_).toMap() : QVariantMap{};
}

void AnnouncementTicker::setAnnouncements(const QVariantList& announcements) {
    if (announcements == announcements_) return;
    const bool newLength = announcements.size() != announcements_.size();
    announcements_ = announcements;
    emit announcementsChanged();
    if (!newLength) return show(index_);
    const bool wasRunning = running();
    timer_.stop();
    show(0);
    startAutoScroll();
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
    show((index_ + 1) % int(announcements_.size()));
}

void AnnouncementTicker::startAutoScroll() {
    if (announcements_.size() > 1) timer_.start();
}

void AnnouncementTicker::show(int index) {
    const QVariantMap previous = shown_;
    const int previousIndex = index_;
    index_ = index;
    shown_ = current();
    if (shown_ == previous && index_ == previousIndex) return;
    emit currentChanged();
    // The first announcement appears, and the last goes, with the card itself.
    if (!previous.isEmpty() && !shown_.isEmpty() && idOf(shown_) != idOf(previous)) emit slid(previous);
}
