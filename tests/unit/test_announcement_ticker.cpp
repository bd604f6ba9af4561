/*
 * Tests the announcement ticker's index rule through a small step language. apply turns each step
 * into either one timer advance or a new announcement list, and describe folds the ticker's index,
 * shown id, running flag and the ids recorded from the slid signal into one string that is
 * compared after every step. Other tests check three things: a refreshed title on the shown item
 * re-emits currentChanged without a slide, the default period is 4000 ms, and the real timer steps
 * through a list.
 */
#include <QSignalSpy>
#include <QtTest>

#include "home/announcement_ticker.h"

namespace {

// The title defaults to "t" plus the id, so id 7 gives "t7" and two entries with equal ids are
// equal in every field this helper sets.
Announcement announcement(int id, const QString& title = {}) {
    Announcement a;
    a.id = id;
    a.title = title.isEmpty() ? "t" + QString::number(id) : title;
    return a;
}

// "ids 7,8,9" sets a list of announcements with these ids (an empty "ids" clears it), "tick" is one
// step of the timer.
void apply(AnnouncementTicker& ticker, const QString& step) {
    // Returning advance()'s void result ends the step here, so "tick" never reaches the list
    // parsing below.
    if (step == "tick") return ticker.advance();
    QList<Announcement> list;
    // mid(4) drops the "ids " prefix. SkipEmptyParts turns a bare "ids" into an empty list, which
    // clears the ticker.
    for (const QString& id : step.mid(4).split(',', Qt::SkipEmptyParts))
        list.append(announcement(id.toInt()));
    ticker.setAnnouncements(list);
}

// "index/id/running/slides", slides listing the ids that slid out so far.
QString describe(const AnnouncementTicker& ticker, const QSignalSpy& slides) {
    QStringList left;
    // Each slid emission carries the announcement that left as its first argument; only its id is
    // kept, so "7,8" means 7 slid out, then 8.
    for (const QList<QVariant>& slide : slides) left << QString::number(slide.at(0).value<Announcement>().id);
    return QString("%1/%2/%3/%4")
        .arg(ticker.currentIndex())
        .arg(ticker.shown() ? QString::number(ticker.shown()->id) : QString("-"))
        .arg(ticker.running() ? "on" : "off")
        .arg(left.join(','));
}

}  // namespace

class AnnouncementTickerTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs steps with the state expected after each one. For example, "1/8/on/7" means
    // index 1, id 8 shown, timer running, and 7 slid out once.
    void indexRule_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("states");
        QTest::newRow("three cycle and wrap")
            << QStringList{"ids 7,8,9", "tick", "tick", "tick"}
            << QStringList{"0/7/on/", "1/8/on/7", "2/9/on/7,8", "0/7/on/7,8,9"};
        QTest::newRow("one announcement never runs")
            << QStringList{"ids 7", "tick"} << QStringList{"0/7/off/", "0/7/off/"};
        QTest::newRow("a second arrives: restart at the first")
            << QStringList{"ids 7", "ids 7,8", "tick"} << QStringList{"0/7/off/", "0/7/on/", "1/8/on/7"};
        // With the same length the index stays 1. Reapplying 7,8,9 leaves 8 shown with no slide,
        // while 4,5,6 puts 5 there and records 8 as slid out because the shown id changed.
        QTest::newRow("same length keeps the place")
            << QStringList{"ids 7,8,9", "tick", "ids 7,8,9", "ids 4,5,6"}
            << QStringList{"0/7/on/", "1/8/on/7", "1/8/on/7", "1/5/on/7,8"};
        // A list of another length resets to index 0, so 7 replaces the shown 9 and 9 is recorded
        // as having slid out.
        QTest::newRow("new length goes back to the first")
            << QStringList{"ids 7,8,9", "tick", "tick", "ids 7,8"}
            << QStringList{"0/7/on/", "1/8/on/7", "2/9/on/7,8", "0/7/on/7,8,9"};
        // With duplicate ids the index still moves 0, 1, 0, but no slide is recorded because the
        // shown id stays 5.
        QTest::newRow("same id changes without a slide")
            << QStringList{"ids 5,5", "tick", "tick"} << QStringList{"0/5/on/", "1/5/on/", "0/5/on/"};
        QTest::newRow("emptied stops the timer")
            << QStringList{"ids 7,8", "tick", "ids"} << QStringList{"0/7/on/", "1/8/on/7", "0/-/off/7"};
    }
    void indexRule() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, states);
        AnnouncementTicker ticker;
        // The spy exists before the first step, so every slide from the first list onward is
        // recorded.
        QSignalSpy slides(&ticker, &AnnouncementTicker::slid);
        for (int i = 0; i < steps.size(); ++i) {
            apply(ticker, steps.at(i));
            QCOMPARE(describe(ticker, slides), states.at(i));
        }
    }

    void refreshedTextOfTheShownAnnouncementShowsWithoutSlide() {
        AnnouncementTicker ticker;
        ticker.setAnnouncements({announcement(1, "old"), announcement(2)});
        QSignalSpy current(&ticker, &AnnouncementTicker::currentChanged);
        QSignalSpy slides(&ticker, &AnnouncementTicker::slid);
        // Same ids and same length; only the title of the shown item differs.
        ticker.setAnnouncements({announcement(1, "new"), announcement(2)});
        QCOMPARE(ticker.current().title, QString("new"));
        // The spies were attached after the first list, so this single emission comes from the
        // refresh alone.
        QCOMPARE(current.count(), 1);
        QCOMPARE(slides.count(), 0);
    }

    void startsOnTheFourSecondPeriod() {
        AnnouncementTicker ticker;
        QCOMPARE(ticker.period(), 4000);
        ticker.setAnnouncements({announcement(1), announcement(2)});
        QVERIFY(ticker.running());
    }

    void timerAdvancesThroughTheList() {
        AnnouncementTicker ticker;
        // A 5 ms period keeps the real-timer wait short; QTRY polls for up to 10 seconds.
        ticker.setPeriod(5);
        QSignalSpy moves(&ticker, &AnnouncementTicker::currentChanged);
        ticker.setAnnouncements({announcement(1), announcement(2), announcement(3)});
        // Clearing drops any emission from setAnnouncements itself, so the count holds only timer
        // steps; after 4 steps, for example, the index is 4 % 3 = 1.
        moves.clear();
        QTRY_VERIFY_WITH_TIMEOUT(moves.count() >= 3, 10000);
        // Each step moves exactly one place on, wrapping after the last.
        QCOMPARE(ticker.currentIndex(), int(moves.count() % 3));
    }
};

// Runs under a QCoreApplication, whose event loop is what drives the ticker's timer in the last
// test.
QTEST_GUILESS_MAIN(AnnouncementTickerTest)
#include "test_announcement_ticker.moc"
