/*
 * Tests computeQuotaFigures, which turns QuotaInputs and the current local time into the quota
 * card's figures: progress, shown used and total bytes, the package name, whole days until expiry
 * and whole days until the monthly reset. Each call takes its moment as an argument, so every row
 * pins its own now. The rows show the reset counting to the local midnight that starts the due day
 * of the month, moved to the last day of shorter months.
 */
#include <QtTest>
#include <ctime>

#include "home/quota_card_model.h"

namespace {

// Parses ISO text and marks it as local time, so the TZ set in initTestCase decides which instant
// it names.
QDateTime local(const QString& text) {
    QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    t.setTimeSpec(Qt::LocalTime);
    return t;
}

// A user with the given usage and allowance, with no due date or expiry.
QuotaInputs userWith(qint64 used, qint64 allowance) {
    QuotaInputs in;
    in.hasUser = true;
    in.usedBytes = used;
    in.allowanceBytes = allowance;
    return in;
}

}  // namespace

class QuotaFiguresTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Local midnights are what the reset counts to; a zone without daylight saving keeps every
        // day 24 hours long whatever machine runs this.
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }

    void usage_data() {
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("allowance");
        QTest::addColumn<double>("progress");
        QTest::addColumn<qint64>("shownUsed");
        QTest::addColumn<qint64>("shownTotal");
        // Without a user the inputs are ignored: progress 0, used 0 and total 1.
        QTest::newRow("no user") << false << qint64(5) << qint64(10) << 0.0 << qint64(0) << qint64(1);
        QTest::newRow("half used") << true << qint64(512) << qint64(1024) << 0.5 << qint64(512)
                                   << qint64(1024);
        // A zero allowance gives progress 0 and a shown total of 0.
        QTest::newRow("no allowance") << true << qint64(700) << qint64(0) << 0.0 << qint64(700) << qint64(0);
        // Progress is clamped to 0..1: 3000 of 1000 gives 1.0 and -10 gives 0.0, while the shown
        // usage stays as given.
        QTest::newRow("beyond allowance")
            << true << qint64(3000) << qint64(1000) << 1.0 << qint64(3000) << qint64(1000);
        QTest::newRow("negative usage")
            << true << qint64(-10) << qint64(1000) << 0.0 << qint64(-10) << qint64(1000);
    }
    void usage() {
        QFETCH(bool, hasUser);
        QFETCH(qint64, used);
        QFETCH(qint64, allowance);
        QuotaInputs in = userWith(used, allowance);
        in.hasUser = hasUser;
        const QuotaFigures f = computeQuotaFigures(in, local("2024-04-10T12:00:00"));
        QTEST(f.progress, "progress");
        QTEST(f.usedBytes, "shownUsed");
        QTEST(f.totalBytes, "shownTotal");
    }

    void packageName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // A null name and an empty name both show "--".
        QTest::newRow("none") << QString() << "--";
        QTest::newRow("empty") << QString("") << "--";
        QTest::newRow("named") << "Premium 200G"
                               << "Premium 200G";
    }
    void packageName() {
        QFETCH(QString, name);
        QuotaInputs in;
        in.packageName = name;
        QTEST(computeQuotaFigures(in, local("2024-04-10T12:00:00")).packageName, "shown");
    }

    void daysLeft_data() {
        QTest::addColumn<qint64>("secondsAhead");
        QTest::addColumn<int>("days");  // -1: no expiry line
        // Days left are whole days, floored: 36 hours and 48 hours less a second both give 1, and
        // exactly 24 hours gives 1.
        QTest::newRow("36 hours") << qint64(36 * 3600) << 1;
        // Less than a day ahead, or a time in the past, gives no line at all rather than 0.
        QTest::newRow("20 hours") << qint64(20 * 3600) << -1;
        QTest::newRow("exactly one day") << qint64(24 * 3600) << 1;
        QTest::newRow("one second short of two days") << qint64(48 * 3600 - 1) << 1;
        QTest::newRow("a year") << qint64(365) * 24 * 3600 << 365;
        QTest::newRow("in the past") << qint64(-36 * 3600) << -1;
    }
    void daysLeft() {
        QFETCH(qint64, secondsAhead);
        QFETCH(int, days);
        const QDateTime now = local("2024-04-10T12:00:00");
        QuotaInputs in = userWith(0, 1);
        in.expiresAtEpochSeconds = now.toSecsSinceEpoch() + secondsAhead;
        const auto shown = computeQuotaFigures(in, now).daysLeft;
        // daysLeft is optional, and -1 stands for none.
        QCOMPARE(shown.value_or(-1), days);
    }

    void noExpiryNoLine() {
        QCOMPARE(computeQuotaFigures(userWith(0, 1), local("2024-04-10T12:00:00")).daysLeft, std::nullopt);
    }

    void resetDays_data() {
        QTest::addColumn<QDateTime>("due");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("days");
        // With the due day on the 31st, a month without one resets on its last day: from April 15
        // 10:00 to April 30 00:00 is 14 days 14 hours, floored to 14.
        const QDateTime on31 = local("2024-01-31T00:00:00");
        QTest::newRow("31st in a 30-day month, before the 30th")
            << on31 << local("2024-04-15T10:00:00") << 14;
        // Once April 30 has begun, the next reset is May 31; from April 30 00:30 that is 30 days
        // 23.5 hours, so 30.
        QTest::newRow("31st, on the 30th after midnight, next month has 31")
            << on31 << local("2024-04-30T00:30:00") << 30;
        QTest::newRow("31st, on the 30th of June") << on31 << local("2024-06-30T08:00:00") << 30;
        // February 2024 ends on the 29th: from January 31 10:00 that is 28 days 14 hours.
        QTest::newRow("31st seen from January 31st, leap February")
            << on31 << local("2024-01-31T10:00:00") << 28;
        // February 2023 ends on the 28th: from February 10 12:00 that is 17 days 12 hours.
        QTest::newRow("30th in a common February")
            << local("2023-01-30T00:00:00") << local("2023-02-10T12:00:00") << 17;
        // One hour before the reset midnight gives 0.
        QTest::newRow("coming midnight") << local("2024-03-16T00:00:00") << local("2024-04-15T23:00:00") << 0;
        // At the reset midnight itself the count moves on a month: April 15 00:00 to May 15 00:00
        // is 30 days.
        QTest::newRow("exactly at the reset midnight")
            << local("2024-03-15T00:00:00") << local("2024-04-15T00:00:00") << 30;
        // The count crosses the year: December 20 12:00 to January 5 00:00 is 15 days 12 hours.
        QTest::newRow("December to January")
            << local("2024-03-05T00:00:00") << local("2024-12-20T12:00:00") << 15;
        // Only the due day counts: 18:45 on the 20th resets at April 20 00:00, 9 days 12 hours
        // away.
        QTest::newRow("due time of day does not matter")
            << local("2024-03-20T18:45:00") << local("2024-04-10T12:00:00") << 9;
        // 20:00 UTC on May 14 is 04:00 on May 15 in Shanghai, so the due day is the 15th, which
        // lies 4 days 12 hours after April 10 12:00.
        QTest::newRow("due date given in UTC counts by its local day")
            << QDateTime(QDate(2024, 5, 14), QTime(20, 0), Qt::UTC) << local("2024-04-10T12:00:00") << 4;
    }
    void resetDays() {
        QFETCH(QDateTime, due);
        QFETCH(QDateTime, now);
        QuotaInputs in;
        in.nextDueDate = due;
        QFETCH(int, days);
        // resetDays is optional, and -1 stands for none.
        QCOMPARE(computeQuotaFigures(in, now).resetDays.value_or(-1), days);
    }

    void noDueDateNoReset() {
        QCOMPARE(computeQuotaFigures(QuotaInputs{}, local("2024-04-10T12:00:00")).resetDays, std::nullopt);
    }
};

QTEST_GUILESS_MAIN(QuotaFiguresTest)
#include "test_quota_figures.moc"
