#include <QSignalSpy>
#include <QtTest>

#include "ui/announcement_ticker.h"

namespace {

// "ids 7,8,9" sets the list (an empty "ids" clears it), "tick" is one step of the timer.
void apply(AnnouncementTicker& ticker, const QString& step) {
    if (step == "tick") return ticker.advance();
    QList<int> ids;
    for (const QString& id : step.mid(4).split(',', Qt::SkipEmptyParts)) ids.append(id.toInt());
    ticker.setIds(ids);
}

// "index/id/running/slides", slides counting the changes of the shown announcement's id so far.
QString describe(const AnnouncementTicker& ticker, const QSignalSpy& slides) {
    return QString("%1/%2/%3/%4")
        .arg(ticker.currentIndex())
        .arg(ticker.currentId())
        .arg(ticker.running() ? "on" : "off")
        .arg(slides.count());
}

}  // namespace

class AnnouncementTickerTest : public QObject {
    Q_OBJECT

private slots:
    void indexRule_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("states");
        QTest::newRow("three cycle and wrap") << QStringList{"ids 7,8,9", "tick", "tick", "tick"}
                                              << QStringList{"0/7/on/1", "1/8/on/2", "2/9/on/3", "0/7/on/4"};
        QTest::newRow("one announcement never runs")
            << QStringList{"ids 7", "tick"} << QStringList{"0/7/off/1", "0/7/off/1"};
        QTest::newRow("a second arrives: restart at the first")
            << QStringList{"ids 7", "ids 7,8", "tick"} << QStringList{"0/7/off/1", "0/7/on/1", "1/8/on/2"};
        QTest::newRow("same length keeps the index")
            << QStringList{"ids 7,8,9", "tick", "ids 7,8,9", "ids 4,5,6"}
            << QStringList{"0/7/on/1", "1/8/on/2", "1/8/on/2", "1/5/on/3"};
        QTest::newRow("new length resets the index")
            << QStringList{"ids 7,8,9", "tick", "tick", "ids 7,8"}
            << QStringList{"0/7/on/1", "1/8/on/2", "2/9/on/3", "0/7/on/4"};
        QTest::newRow("same id changes without a slide")
            << QStringList{"ids 5,5", "tick", "tick"} << QStringList{"0/5/on/1", "1/5/on/1", "0/5/on/1"};
        QTest::newRow("emptied stops the timer")
            << QStringList{"ids 7,8", "tick", "ids"} << QStringList{"0/7/on/1", "1/8/on/2", "0/0/off/3"};
    }
    void indexRule() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, states);
        AnnouncementTicker ticker;
        QSignalSpy slides(&ticker, &AnnouncementTicker::currentIdChanged);
        for (int i = 0; i < steps.size(); ++i) {
            apply(ticker, steps.at(i));
            QCOMPARE(describe(ticker, slides), states.at(i));
        }
    }

    void startsOnTheFourSecondPeriod() {
        AnnouncementTicker ticker;
        QCOMPARE(ticker.period(), 4000);
        ticker.setIds({1, 2});
        QVERIFY(ticker.running());
    }

    void timerAdvancesThroughTheList() {
        AnnouncementTicker ticker;
        ticker.setPeriod(5);
        QSignalSpy moves(&ticker, &AnnouncementTicker::currentIndexChanged);
        ticker.setIds({1, 2, 3});
        QTRY_VERIFY_WITH_TIMEOUT(moves.count() >= 3, 10000);
        // Each step moves exactly one place on, wrapping after the last.
        QCOMPARE(ticker.currentIndex(), moves.count() % 3);
    }
};

QTEST_GUILESS_MAIN(AnnouncementTickerTest)
#include "test_announcement_ticker.moc"
