/*
 * Turns parallel lists of origins and response times into EndpointCheck values, with -1 standing
 * for no 200 answer, and checks what fastestHealthy returns. The rows fix that the smallest time
 * among answered origins wins, that the earliest of equal times wins, and that nothing is chosen
 * when no origin answered or none was checked.
 */
#include <QtTest>

#include "account/endpoint_choice.h"

class EndpointChoiceTest : public QObject {
    Q_OBJECT

private slots:
    // Times in ms, -1 where the origin did not answer 200; `expected` empty when none may be chosen.
    void fastestHealthyOriginIsChosen_data() {
        QTest::addColumn<QStringList>("origins");
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QString>("expected");
        QTest::newRow("equal times keep the first")
            << QStringList{"/one", "/two"} << QList<int>{0, 0} << "/one";
        QTest::newRow("unhealthy first")
            << QStringList{"/down", "/two", "/one"} << QList<int>{-1, 0, 0} << "/two";
        QTest::newRow("none healthy") << QStringList{"/down"} << QList<int>{-1} << "";
        QTest::newRow("nothing to check") << QStringList{} << QList<int>{} << "";
        QTest::newRow("faster later in the list")
            << QStringList{"/slow", "/fast", "/slower"} << QList<int>{800, 300, 900} << "/fast";
        // After a slower first origin, two equal faster times still resolve to the earlier one,
        // "/two", and not the last.
        QTest::newRow("ties after a slower first")
            << QStringList{"/slow", "/two", "/one"} << QList<int>{800, 5, 5} << "/two";
    }
    void fastestHealthyOriginIsChosen() {
        QFETCH(QStringList, origins);
        QFETCH(QList<int>, times);
        QFETCH(QString, expected);
        std::vector<EndpointCheck> checks;
        // origins and times must have the same length, because times is indexed by each origin's
        // position.
        for (qsizetype i = 0; i < origins.size(); ++i)
            checks.push_back({origins[i], times[i] < 0 ? std::nullopt : std::optional<qint64>(times[i])});
        const std::optional<QString> fastest = fastestHealthy(checks);
        QCOMPARE(fastest, expected.isEmpty() ? std::nullopt : std::optional<QString>(expected));
    }
};

QTEST_GUILESS_MAIN(EndpointChoiceTest)
#include "test_endpoint_choice.moc"
