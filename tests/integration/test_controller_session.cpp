// The controller session's own rules, against controllers that cannot answer: a closed port (refused at
// once) and a port that never answers. What it does with a real controller is tested through the engine
// against the stand-in tunnel core.
#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QtTest>

#include "fast_engine_options.h"
#include "loopback_listener.h"
#include "tunnel/engine/controller_session.h"

using namespace std::chrono_literals;

namespace {

QCoro::Task<bool> answer(bool value) {
    co_return value;
}

DesktopVpnEngineOptions optionsFor(quint16 port) {
    DesktopVpnEngineOptions options = fastEngineOptions();
    options.controllerUrl = QUrl(QString("http://127.0.0.1:%1").arg(port));
    options.readinessInterval = 5ms;
    options.pollPeriod = 10ms;
    return options;
}

}  // namespace

class ControllerSessionTest : public QObject {
    Q_OBJECT

private slots:
    // The wait must end at the check that finds the reason, not run through its attempts.
    void readinessWaitGivesUpEarly_data() {
        QTest::addColumn<bool>("processExits");
        QTest::newRow("process exited") << true;
        QTest::newRow("start overtaken") << false;
    }
    void readinessWaitGivesUpEarly() {
        QFETCH(bool, processExits);
        ClosedPort port;
        ControllerSession session(optionsFor(port.port()), [] { return false; });
        Generation generation;
        int checks = 0;
        const std::function<QCoro::Task<bool>()> processExited = [&] {
            ++checks;
            if (!processExits && checks == 3) generation.advance();
            return answer(processExits && checks == 3);
        };
        const auto start = generation.advance();
        QVERIFY(!QCoro::waitFor(session.waitForClashApi(start, processExited)));
        QCOMPARE(checks, 3);
    }

    void pollFailuresAreNotReportedWhileTheModeSwitches() {
        ClosedPort port;
        DesktopVpnEngineOptions options = optionsFor(port.port());
        options.modeRetryDelay = 200ms;
        ControllerSession session(options, [] { return true; });
        QSignalSpy failures(&session, &ControllerSession::pollFailed);
        QSignalSpy logLines(&session, &ControllerSession::logLine);
        session.startPolling();
        QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty(), 10000);

        // Counted when the switch gives up (its last line): a poll may fail, and be reported, in the
        // moment between the end of the switch and the test going on.
        const qsizetype beforeSwitch = failures.size();
        qsizetype duringSwitch = -1;
        int attemptLines = 0;
        connect(&session, &ControllerSession::logLine, this, [&] {
            if (++attemptLines == 2) duringSwitch = failures.size() - beforeSwitch;
        });
        QVERIFY(!QCoro::waitFor(session.switchClashMode("global")));
        QCOMPARE(duringSwitch, 0);
        QCOMPARE(logLines.size(), 2);  // one line per failed attempt
        QTRY_VERIFY_WITH_TIMEOUT(failures.size() > beforeSwitch, 10000);
    }

    void pollStillWaitingWhenItsRoundEndsReportsNothing_data() {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("round goes on") << false;
        QTest::newRow("round ended") << true;
    }
    void pollStillWaitingWhenItsRoundEndsReportsNothing() {
        QFETCH(bool, stopped);
        LoopbackListener silent;
        DesktopVpnEngineOptions options = optionsFor(silent.port());
        options.pollPeriod = 20ms;
        options.pollLimit = 150ms;
        ControllerSession session(options, [] { return true; });
        QSignalSpy failures(&session, &ControllerSession::pollFailed);
        session.startPolling();
        QTest::qWait(50);  // a poll or two now wait for an answer that never comes
        if (stopped) session.stopPolling();
        QTest::qWait(3 * options.pollLimit.count());
        QCOMPARE(failures.isEmpty(), stopped);
    }
};

QTEST_GUILESS_MAIN(ControllerSessionTest)
#include "test_controller_session.moc"
