/*
 * Checks readOutboundDelay, which turns one answer of the core's delay test (its HTTP status, its
 * body and the time it took) into an outcome and a figure in milliseconds, given a limit of 5000
 * ms. Each row feeds those three inputs and expects an exact outcome and figure, and only a
 * measured outcome carries a figure other than 0.
 */
#include <QtTest>

#include "tunnel/engine/outbound_delay.h"

using namespace std::chrono_literals;
using Outcome = OutboundDelay::Outcome;

// Lets Outcome travel in a QTest data column.
Q_DECLARE_METATYPE(OutboundDelay::Outcome)

// The verdicts of the core's delay-test answers: a failure is a timeout by the time it took (the core
// answers a frozen server with 503 as well as 504), and nothing that is not a real figure becomes one.
class OutboundDelayTest : public QObject {
    Q_OBJECT

private slots:
    void verdictOfAnAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("milliseconds");
        QTest::newRow("figure") << 200 << QByteArray("{\"delay\":84}") << 90 << Outcome::measured << 84;
        // The two 503 rows share a body and differ only in elapsed time: 41 ms is a failure, while
        // 5003 ms, past the 5000 ms limit, is a timeout.
        QTest::newRow("refused at once (503)")
            << 503 << QByteArray("{\"message\":\"An error occurred in the delay test\"}") << 41
            << Outcome::failed << 0;
        QTest::newRow("frozen server, 503 at the limit")
            << 503 << QByteArray("{\"message\":\"An error occurred in the delay test\"}") << 5003
            << Outcome::timedOut << 0;
        QTest::newRow("frozen server, 504")
            << 504 << QByteArray("{\"message\":\"Timeout\"}") << 5001 << Outcome::timedOut << 0;
        // A delay of 0, one of 70000 past the limit, one given as text and a body that is not JSON
        // all give unknown rather than a figure.
        QTest::newRow("figure of 0") << 200 << QByteArray("{\"delay\":0}") << 2 << Outcome::unknown << 0;
        QTest::newRow("figure beyond the limit")
            << 200 << QByteArray("{\"delay\":70000}") << 5001 << Outcome::unknown << 0;
        QTest::newRow("figure as text")
            << 200 << QByteArray("{\"delay\":\"84\"}") << 90 << Outcome::unknown << 0;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << 90 << Outcome::unknown << 0;
        // Statuses other than 200, 503 and 504 give unknown rather than failed.
        QTest::newRow("unknown outbound")
            << 404 << QByteArray("{\"message\":\"Resource not found\"}") << 3 << Outcome::unknown << 0;
        QTest::newRow("wrong secret")
            << 401 << QByteArray("{\"message\":\"Unauthorized\"}") << 3 << Outcome::unknown << 0;
    }
    void verdictOfAnAnswer() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, elapsedMs);
        QFETCH(Outcome, outcome);
        QFETCH(int, milliseconds);
        const OutboundDelay verdict =
            readOutboundDelay(status, body, std::chrono::milliseconds(elapsedMs), 5000ms);
        QCOMPARE(verdict.outcome, outcome);
        QCOMPARE(verdict.milliseconds, milliseconds);
    }
};

QTEST_GUILESS_MAIN(OutboundDelayTest)
#include "test_outbound_delay.moc"
