#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QTimer>

// Which announcement the one-line ticker of the home tab shows. It moves to the next one every period
// while there is more than one; a list of another length starts again at the first. `currentId` changes
// only when the announcement shown is told apart from the previous one by its id, which is when the card
// slides.
class AnnouncementTicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<int> ids READ ids WRITE setIds NOTIFY idsChanged)
    Q_PROPERTY(int period READ period WRITE setPeriod NOTIFY periodChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(int currentId READ currentId NOTIFY currentIdChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    static constexpr int defaultPeriodMs = 4000;

    explicit AnnouncementTicker(QObject* parent = nullptr);

    const QList<int>& ids() const { return ids_; }
    // The ids of the announcements shown, in order. A list of a new length cancels the timer, goes back
    // to the first announcement and starts again; one of the same length keeps the index and the timer.
    void setIds(const QList<int>& ids);

    int period() const { return timer_.interval(); }
    void setPeriod(int milliseconds);

    int currentIndex() const { return index_; }
    // Id of the announcement shown; 0 when there is none.
    int currentId() const { return ids_.isEmpty() ? 0 : ids_.at(index_); }
    bool running() const { return timer_.isActive(); }

    // One step of the timer: the next announcement, after the last the first.
    void advance();

signals:
    void idsChanged();
    void periodChanged();
    void currentIndexChanged();
    void currentIdChanged();
    void runningChanged();

private:
    void startAutoScroll();
    void show(int index, int previousId);

    QList<int> ids_;
    int index_ = 0;
    QTimer timer_;
};
