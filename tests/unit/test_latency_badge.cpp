/*
 * Checks LatencyBadge::of, which turns a server's probe state into the badge kind, text, colour
 * and weight shown on its card. Its arguments come in the order pinging, hasResult, latency,
 * selected and timeout text. The tests cover the colour bands by milliseconds, which of spinner,
 * result and timeout wins, and that the timeout wording is taken from the caller.
 */
#include <QtTest>

#include "servers/node_sheet_model.h"

using Latency = std::optional<int>;
// Registers std::optional<int> so the latency can serve as a QTest data column, with an empty
// optional meaning no time was measured.
Q_DECLARE_METATYPE(Latency)

class LatencyBadgeTest : public QObject {
    Q_OBJECT

private slots:
    void toneBoundaries_data() {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QColor>("color");
        const QColor green = QColor::fromRgba(0xFF4CAF50);
        const QColor orange = QColor::fromRgba(0xFFFFA726);
        const QColor red = QColor::fromRgba(0xFFF44336);
        QTest::newRow("0") << 0 << green;
        // The bounds are inclusive: up to 100 ms is green, 101 to 200 orange, and 201 and above
        // red.
        QTest::newRow("100") << 100 << green;
        QTest::newRow("101") << 101 << orange;
        QTest::newRow("200") << 200 << orange;
        QTest::newRow("201") << 201 << red;
        QTest::newRow("3000") << 3000 << red;
    }
    void toneBoundaries() {
        QFETCH(int, ms);
        QFETCH(QColor, color);
        const LatencyBadge badge = LatencyBadge::of(false, true, ms, false, "Timeout");
        QCOMPARE(badge.kind, LatencyBadge::milliseconds);
        QCOMPARE(badge.text, QString::number(ms) + "ms");
        QCOMPARE(badge.color, color);
        QVERIFY(badge.bold);
        // Every time on the selected card is white.
        QCOMPARE(LatencyBadge::of(false, true, ms, true, "Timeout").color, QColor(Qt::white));
    }

    void statusOrder_data() {
        QTest::addColumn<bool>("pinging");
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<Latency>("latency");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        QColor paleWhite(Qt::white);
        paleWhite.setAlphaF(0.7);
        const QColor red = QColor::fromRgba(0xFFF44336);
        // With no probe running and no result there is nothing to show, so text and colour stay
        // default.
        QTest::newRow("never probed")
            << false << false << Latency{} << false << int(LatencyBadge::nothing) << QString() << QColor();
        // A probe with no result yet shows a spinner, even on the selected card.
        QTest::newRow("waiting during a probe")
            << true << false << Latency{} << true << int(LatencyBadge::spinner) << QString() << QColor();
        // A result already in hand wins over the spinner while a probe is still running.
        QTest::newRow("answered during a probe")
            << true << true << Latency{42} << false << int(LatencyBadge::milliseconds) << "42ms"
            << QColor::fromRgba(0xFF4CAF50);
        // A result without a latency is a timeout, shown in red with the caller's text.
        QTest::newRow("timed out") << false << true << Latency{} << false << int(LatencyBadge::timeout)
                                   << "Timeout" << red;
        // On the selected card a timeout uses white at 0.7 alpha instead of red.
        QTest::newRow("timed out, selected")
            << false << true << Latency{} << true << int(LatencyBadge::timeout) << "Timeout" << paleWhite;
        // A recorded timeout also wins over the spinner during a probe.
        QTest::newRow("timed out during a probe")
            << true << true << Latency{} << false << int(LatencyBadge::timeout) << "Timeout" << red;
    }
    void statusOrder() {
        QFETCH(bool, pinging);
        QFETCH(bool, hasResult);
        QFETCH(Latency, latency);
        QFETCH(bool, selected);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        const LatencyBadge badge = LatencyBadge::of(pinging, hasResult, latency, selected, "Timeout");
        QCOMPARE(int(badge.kind), kind);
        QCOMPARE(badge.text, text);
        QCOMPARE(badge.color, color);
    }

    void timeoutTextComesFromTheCaller() {
        // The text passed in is shown as given, so translated wording reaches the badge.
        QCOMPARE(LatencyBadge::of(false, true, std::nullopt, false, "超时").text, QString("超时"));
    }
};

QTEST_GUILESS_MAIN(LatencyBadgeTest)
#include "test_latency_badge.moc"
