/*
 * Checks the home tab's text and picture helpers against tables of inputs. The helpers are
 * HomeTabLogic::formatSpeed for a byte rate, formatDuration for elapsed milliseconds,
 * HomeTabLogic::digitAssetKeys for the digit pictures of a package number, and
 * HomeTabLogic::selectedPackageIndex for the one-based position of the chosen package. Each check
 * pairs a _data slot that builds the rows with a slot that fetches one row and compares.
 */
#include <QtTest>

#include "home/home_tab_logic.h"

class HomeTabLogicTest : public QObject {
    Q_OBJECT
private slots:
    void speedText_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Zero and below are shown in megabytes with two decimals, while a positive rate under
        // 1048576 bytes is shown in whole kilobytes.
        QTest::newRow("nothing") << qint64(0) << "0.00 mb/s";
        QTest::newRow("one byte") << qint64(1) << "0 kb/s";
        // Kilobytes round to the nearest whole number: 512 bytes is half a kilobyte and reads 1,
        // and 1536 reads 2.
        QTest::newRow("half a kilobyte goes up") << qint64(512) << "1 kb/s";
        QTest::newRow("just under a kilobyte") << qint64(1023) << "1 kb/s";
        QTest::newRow("a kilobyte") << qint64(1024) << "1 kb/s";
        QTest::newRow("one and a half") << qint64(1536) << "2 kb/s";
        // 1048575 bytes rounds to 1024 kb/s yet stays in kilobytes, so the switch of unit depends
        // on the byte count reaching 1048576, not on the rounded number.
        QTest::newRow("just under a megabyte") << qint64(1048575) << "1024 kb/s";
        QTest::newRow("a megabyte") << qint64(1048576) << "1.00 mb/s";
        QTest::newRow("a megabyte and a half") << qint64(1572864) << "1.50 mb/s";
        QTest::newRow("hundreds of megabytes") << qint64(300) * 1048576 << "300.00 mb/s";
        // A negative delta, as after a counter restart, reads as no traffic.
        QTest::newRow("restarted counter") << qint64(-5000) << "0.00 mb/s";
    }
    void speedText() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(HomeTabLogic::formatSpeed(bytes), text);
    }

    void duration_data() {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00:00";
        // Partial seconds are truncated, not rounded, so 999 ms still reads zero.
        QTest::newRow("part of a second") << qint64(999) << "00:00:00";
        QTest::newRow("1 h 2 min 3 s") << qint64((3600 + 120 + 3) * 1000) << "01:02:03";
        QTest::newRow("last second of a day") << qint64((24 * 3600 - 1) * 1000) << "23:59:59";
        QTest::newRow("99 h 59 min 59 s") << qint64((100 * 3600 - 1) * 1000) << "99:59:59";
        // Hours are neither wrapped at a day nor capped at two digits, so 100 hours read
        // 100:00:00.
        QTest::newRow("100 hours do not wrap") << qint64(100) * 3600 * 1000 << "100:00:00";
        QTest::newRow("negative reads zero") << qint64(-3000) << "00:00:00";
    }
    void duration() {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, text);
        QCOMPARE(formatDuration(milliseconds), text);
    }

    void digitPictures_data() {
        QTest::addColumn<qint64>("number");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("digits");
        QTest::newRow("one of one") << qint64(1) << qint64(1) << "1";
        // The width is the digit count of count, with at least one digit, so a count of zero still
        // gives one picture.
        QTest::newRow("no packages still one digit") << qint64(1) << qint64(0) << "1";
        QTest::newRow("nine packages") << qint64(9) << qint64(9) << "9";
        QTest::newRow("3 of 12") << qint64(3) << qint64(12) << "03";
        QTest::newRow("10 of 10") << qint64(10) << qint64(10) << "10";
        // 3 of 12 pads to two digits and 7 of 100 to three, because 100 has three digits.
        QTest::newRow("7 of 100") << qint64(7) << qint64(100) << "007";
        // A number wider than the count is shown whole, never cut.
        QTest::newRow("number wider than the count") << qint64(12) << qint64(5) << "12";
    }
    void digitPictures() {
        QFETCH(qint64, number);
        QFETCH(qint64, count);
        QFETCH(QString, digits);
        QStringList expected;
        // Each character of the expected digits maps to one asset path, in order.
        for (QChar c : digits) expected << QStringLiteral("assets/icons/digit_%1.png").arg(c);
        QCOMPARE(HomeTabLogic::digitAssetKeys(number, count), expected);
    }

    void selectedPackageIndex_data() {
        QTest::addColumn<QStringList>("uuids");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("index");
        const QStringList three{"a", "b", "c"};
        // The index is one-based and falls back to 1 when nothing is selected, when the selection
        // is no longer listed, or when the list is empty.
        QTest::newRow("nothing selected") << three << QString() << 1;
        QTest::newRow("first") << three << "a" << 1;
        QTest::newRow("third") << three << "c" << 3;
        QTest::newRow("no longer listed") << three << "z" << 1;
        QTest::newRow("empty list") << QStringList() << "a" << 1;
    }
    void selectedPackageIndex() {
        QFETCH(QStringList, uuids);
        QFETCH(QString, selected);
        QFETCH(int, index);
        QCOMPARE(HomeTabLogic::selectedPackageIndex(uuids, selected), index);
    }
};

QTEST_GUILESS_MAIN(HomeTabLogicTest)
#include "test_home_tab_logic.moc"
