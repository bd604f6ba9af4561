/*
 * Tests the texts of QuotaCardModel, which combines a clock, a localization table and QuotaInputs
 * to format used and total traffic and the days until the monthly reset. The zone is fixed to
 * Asia/Shanghai so that local midnights fall at the same instants on every machine. A model
 * without a due date shows no reset line and placeholder values.
 */
#include <QtTest>
#include <ctime>

#include "core/clock.h"
#include "home/quota_card_model.h"
#include "l10n/app_localizations.h"

class QuotaCardModelTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // tzset makes the C library reread TZ; without it, local time could still follow the zone
        // the process started with.
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }

    void texts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("allowance");
        QTest::addColumn<QString>("usedText");
        QTest::addColumn<QString>("totalText");
        QTest::addColumn<QString>("resetText");
        // 1536 bytes is 1.5 × 1024, shown with two decimals as 1.50 KB; 1073741824 is 1024³, shown
        // as 1.00 GB.
        QTest::newRow("zh") << "zh" << true << qint64(1536) << qint64(1073741824) << "已用 1.50 KB"
                            << "总流量 1.00 GB"
                            << "0 天后重置";
        QTest::newRow("en") << "en" << true << qint64(1536) << qint64(1073741824) << "Used 1.50 KB"
                            << "Total 1.00 GB"
                            << "Reset in 0 days";
        // Sizes under a kilobyte show as whole bytes, and a zero allowance shows as 0 B.
        QTest::newRow("en, no allowance") << "en" << true << qint64(5) << qint64(0) << "Used 5 B"
                                          << "Total 0 B"
                                          << "Reset in 0 days";
        // Without a user the inputs are ignored: used shows 0 B and total 1 B.
        QTest::newRow("en, no user") << "en" << false << qint64(0) << qint64(0) << "Used 0 B"
                                     << "Total 1 B"
                                     << "Reset in 0 days";
    }
    void texts() {
        QFETCH(QString, language);
        QFETCH(bool, hasUser);
        QFETCH(qint64, used);
        QFETCH(qint64, allowance);
        // Due on the 16th, seen an hour before the coming midnight: less than a day to go.
        ManualClock clock(QDateTime(QDate(2024, 4, 15), QTime(23, 0), Qt::LocalTime));
        QuotaInputs in;
        in.hasUser = hasUser;
        in.usedBytes = used;
        in.allowanceBytes = allowance;
        // Only the day of the due date counts: due in March, it still marks April 16, whose
        // midnight is one hour after the clock's 23:00, which floors to 0 days.
        in.nextDueDate = QDateTime(QDate(2024, 3, 16), QTime(0, 0), Qt::LocalTime);
        const auto table = lookupAppLocalizations(language);
        QuotaCardModel model;
        model.setClock(clock);
        model.setL10n(table.get());
        model.setInputs(in);
        QTEST(model.usedText(), "usedText");
        QTEST(model.totalText(), "totalText");
        QTEST(model.resetText(), "resetText");
    }

    void noDueDateNoResetLineNoExpiryNoDays() {
        const auto table = lookupAppLocalizations(QStringLiteral("en"));
        QuotaCardModel model;
        model.setL10n(table.get());
        model.setInputs(QuotaInputs{});
        // Without a due date there is no reset text, days left is -1 and the package name shows
        // the placeholder.
        QCOMPARE(model.resetText(), QString());
        QCOMPARE(model.daysLeft(), -1);
        QCOMPARE(model.packageName(), "--");
    }
};

QTEST_GUILESS_MAIN(QuotaCardModelTest)
#include "test_quota_card_model.moc"
