// The verdict of a health check from what it measured, and how the window and the tray word it.
#include <QtTest>

#include "l10n/app_localizations.h"
#include "l10n/health_text.h"
#include "tunnel/health_verdict.h"

using namespace std::chrono_literals;
using Verdict = HealthCheck::Verdict;
using Outcome = OutboundDelay::Outcome;

// Registers the enums so QTest data columns can hold them.
Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(Outcome)

class HealthCheckTest : public QObject {
    Q_OBJECT

private slots:
    // The 1000 ms threshold is inclusive: 1000 is stable and 1001 is slow. When the core answered,
    // any outcome without a measurement, including unknown, counts as the server failing.
    void verdict_data() {
        QTest::addColumn<bool>("coreAnswered");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("quick") << true << Outcome::measured << 84 << Verdict::stable;
        QTest::newRow("at the threshold") << true << Outcome::measured << 1000 << Verdict::stable;
        QTest::newRow("just above it") << true << Outcome::measured << 1001 << Verdict::slow;
        QTest::newRow("far above it") << true << Outcome::measured << 4900 << Verdict::slow;
        QTest::newRow("server refused") << true << Outcome::failed << 0 << Verdict::serverFailing;
        QTest::newRow("server frozen") << true << Outcome::timedOut << 0 << Verdict::serverFailing;
        QTest::newRow("no verdict from the core") << true << Outcome::unknown << 0 << Verdict::serverFailing;
        // When the core did not answer, the verdict is coreSilent rather than serverFailing.
        QTest::newRow("controller silent") << false << Outcome::unknown << 0 << Verdict::coreSilent;
        // Facts that cannot go together still let the silent controller decide.
        QTest::newRow("silent, figure left over") << false << Outcome::measured << 84 << Verdict::coreSilent;
    }
    void verdict() {
        QFETCH(bool, coreAnswered);
        QFETCH(Outcome, outcome);
        QFETCH(int, delayMs);
        QFETCH(Verdict, verdict);
        // The first argument brace-initialises whether the core answered together with the delay
        // outcome and its milliseconds; the second is the slow threshold.
        QCOMPARE(judgeHealth({coreAnswered, {outcome, delayMs}}, 1000ms), verdict);
    }

    // serverFailing and coreSilent read alike in English, and only stable and slow show the delay.
    void text_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("en stable") << "en" << Verdict::stable << 84 << "Stable · 84 ms";
        QTest::newRow("en slow") << "en" << Verdict::slow << 1240 << "Slow · 1240 ms";
        QTest::newRow("en server failing") << "en" << Verdict::serverFailing << -1 << "Not responding";
        QTest::newRow("en core silent") << "en" << Verdict::coreSilent << -1 << "Not responding";
        QTest::newRow("zh stable") << "zh" << Verdict::stable << 84 << "稳定 · 84 ms";
        QTest::newRow("zh slow") << "zh" << Verdict::slow << 1240 << "较慢 · 1240 ms";
        QTest::newRow("zh core silent") << "zh" << Verdict::coreSilent << -1 << "无响应";
    }
    void text() {
        QFETCH(QString, language);
        QFETCH(Verdict, verdict);
        QFETCH(int, delayMs);
        QFETCH(QString, text);
        HealthCheck check;
        check.verdict = verdict;
        // A value of -1 leaves delayMs unset, as for a check with no measurement.
        if (delayMs >= 0) check.delayMs = delayMs;
        // The lookup result is dereferenced, so both en and zh must be known languages.
        QCOMPARE(healthText(*lookupAppLocalizations(language), check), text);
    }
};

QTEST_GUILESS_MAIN(HealthCheckTest)
#include "test_health_check.moc"
