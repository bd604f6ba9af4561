#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

// Which announcement the one-line ticker of the home tab shows. It moves to the next one every period
// while there is more than one; a list of another length starts again at the first, one of the same
// length keeps the place and the timer. Announcements are maps with at least "id"; the shown one is
// told apart from the previous one by its id, and only then does the card slide (`slid`).
class AnnouncementTicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        QVariantList announcements READ announcements WRITE setAnnouncements NOTIFY announcementsChanged)
    Q_PROPERTY(int period READ period WRITE setPeriod NOTIFY periodChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentChanged)
    Q_PROPERTY(QVariantMap current READ current NOTIFY currentChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    static constexpr int defaultPeriodMs = 4000;

    explicit AnnouncementTicker(QObject* parent = nullptr);

    const QVariantList& announcements() const { return announcements_; }
    void setAnnouncements(const QVariantList& announcements);

    int period() const { return timer_.interval(); }
    void setPeriod(int milliseconds);

    int currentIndex() const { return index_; }
    // The announcement shown; empty when there is none.
    QVariantMap current() const;
    bool running() const { return timer_.isActive(); }

    // One step of the timer: the next announcement, after the last the first.
    void advance();

signals:
    void announcementsChanged();
    void periodChanged();
    void currentChanged();
    void runningChanged();
    // The shown announcement was replaced by one with another id; `previous` is the one leaving.
    void slid(const QVariantMap& previous);

private:
    void startAutoScroll();
    void show(int index);

    QVariantList announcements_;
    int index_ = 0;
    // What was shown last, to hand to `slid` even when the list it came from is gone.
    QVariantMap shown_;
    QTimer timer_;
};
