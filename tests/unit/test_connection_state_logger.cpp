/*
 * Feeds ConnectionStateLogger a sequence of connection states, each with an optional server name,
 * and checks the lines it wrote into a LogService. Each collected entry is rendered as "level
 * message" and the whole list is compared in order, so a missing, extra or reordered line fails
 * the row. The rows fix that only a change of state writes a line, that a repeated state writes
 * nothing even when its name changes, and that reaching disconnected is logged at error level.
 */
#include <QtTest>

#include "logs/log_service.h"
#include "tunnel/connection_state_logger.h"

using State = VpnConnectionState;
using Step = std::pair<State, std::optional<QString>>;

// A step's expected log line as "level message", or nothing.
Q_DECLARE_METATYPE(QList<Step>)

class ConnectionStateLoggerTest : public QObject {
    Q_OBJECT

    static QString levelName(LogLevel level) {
        // Covers every LogLevel with the word the expected lines use; the empty return after the
        // switch is reached only for a value outside the enum.
        switch (level) {
            case LogLevel::debug:
                return "debug";
            case LogLevel::info:
                return "info";
            case LogLevel::warn:
                return "warn";
            case LogLevel::error:
                return "error";
        }
        return {};
    }

private slots:
    void oneLinePerStateChange_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("lines");
        const std::optional<QString> none;
        // A disconnected state as the very first status writes nothing, though a later return to
        // disconnected does.
        QTest::newRow("first disconnected adds nothing")
            << QList<Step>{{State::disconnected, none}} << QStringList{};
        QTest::newRow("connect with a name and disconnect")
            << QList<Step>{{State::disconnected, none},
                           {State::connecting, QString("Tokyo")},
                           {State::connected, QString("Tokyo")},
                           {State::disconnecting, QString("Tokyo")},
                           {State::disconnected, none}}
            << QStringList{"info Connecting to Tokyo ...", "info Connected", "info Disconnecting ...",
                           "error Disconnected"};
        // The second step repeats connecting, so it adds no line; an empty name alone is not a
        // change.
        QTest::newRow("connecting without a name")
            << QList<Step>{{State::connecting, none}, {State::connecting, QString("")}}
            << QStringList{"info Connecting ..."};
        QTest::newRow("connecting with an empty name")
            << QList<Step>{{State::connecting, QString("")}} << QStringList{"info Connecting ..."};
        // Switching the name from A to B while staying connected writes nothing: only the state
        // decides whether a line is written.
        QTest::newRow("traffic updates repeat the state") << QList<Step>{{State::connected, QString("A")},
                                                                         {State::connected, QString("A")},
                                                                         {State::connected, QString("B")}}
                                                          << QStringList{"info Connected"};
        // Going from connecting straight to disconnected, with no connected step between, still
        // writes the error line.
        QTest::newRow("a failed start goes back to disconnected")
            << QList<Step>{{State::connecting, QString("A")}, {State::disconnected, none}}
            << QStringList{"info Connecting to A ...", "error Disconnected"};
    }
    void oneLinePerStateChange() {
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, lines);
        LogService log;
        ConnectionStateLogger logger(log);
        // Steps go through onStatus strictly in list order, since each line depends on the state
        // before it.
        for (const Step& step : steps) logger.onStatus(step.first, step.second);
        QStringList seen;
        for (const LogEntry& entry : log.logs()) seen << levelName(entry.level) + " " + entry.message;
        QCOMPARE(seen, lines);
    }
};

QTEST_GUILESS_MAIN(ConnectionStateLoggerTest)
#include "test_connection_state_logger.moc"
