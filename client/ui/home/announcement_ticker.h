#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QTimer>
#include <optional>

#include "account/announcement.h"

// Which announcement the one-line ticker of the home tab shows. It moves to the next one every period
// while there is more than one; a list of another length starts again at the first, one of the same
// length keeps the place and the timer. The shown announcement is told apart from the previous one by
// its id, and only then does the card slide (`slid`).
class AnnouncementTicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<Announcement> announcements READ announcements WRITE setAnnouncements NOTIFY
                   announcementsChanged)
    Q_PROPERTY(int period READ period WRITE setPeriod NOTIFY periodChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentChanged)
    Q_PROPERTY(Announcement current READ current NOTIFY currentChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    static constexpr int defaultPeriodMs = 4000;

    explicit AnnouncementTicker(QObject* parent = nullptr);

    const QList<Announcement>& announcements() const { return announcements_; }
    void setAnnouncements(const QList<Announcement>& announcements);

    int period() const { return timer_.interval(); }
    void setPeriod(int milliseconds);

    int currentIndex() const { return index_; }
    // The announcement shown; none while the list is empty.
    const std::optional<Announcement>& shown() const { return shown_; }
    // The announcement shown, for QML: an empty one while the list is empty.
    Announcement current() const { return shown_.value_or(Announcement{}); }
    bool running() const { return timer_.isActive(); }

    // One step of the timer: the next announcement, after the last the first.
    void advance();

signals:
    void announcementsChanged();
    void periodChanged();
    void currentChanged();
    void runningChanged();
    // The shown announcement was replaced by one with another id; `previous` is the one leaving.
    void slid(const Announcement& previous);

private:
    void _startAutoScroll();
    void _show(int index);

    QList<Announcement> announcements_;
    int index_ = 0;
    // What was shown last, to hand to `slid` even when the list it came from is gone.
    std::optional<Announcement> shown_;
    QTimer timer_;
};
