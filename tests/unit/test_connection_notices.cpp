#include <QtTest>

#include "tunnel/connection_notice_policy.h"

using State = VpnConnectionState;

namespace {

// One change the VPN service goes through, by a short name:
//   idle           disconnected, nothing running
//   connecting     a start runs
//   connected      connected (a traffic poll repeats it)
//   disconnecting  a stop runs
//   dropped        disconnected while a start still runs (the start's failure, not its end yet)
//   returned       the start has returned, its last snapshot not delivered yet
//   blocked        disconnected under the traffic block
//   userStop       the user's disconnect, logout or quit was asked for
//   restartStop    the stop of a restart: a start follows
const QHash<QString, TunnelObservation> kObservations{
    {"idle", {State::disconnected, false, false}},   {"connecting", {State::connecting, true, false}},
    {"connected", {State::connected, false, false}}, {"disconnecting", {State::disconnecting, false, false}},
    {"dropped", {State::disconnected, true, false}}, {"returned", {State::connecting, false, false}},
    {"blocked", {State::disconnected, false, true}},
};

QString nameOf(ConnectionNotice notice) {
    switch (notice) {
        case ConnectionNotice::unexpectedDisconnect:
            return "disconnect";
        case ConnectionNotice::trafficBlocked:
            return "blocked";
    }
    return {};
}

}  // namespace

class ConnectionNoticesTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is the service's changes in order; "step>notice" marks the one change that gives a notice
    // ("disconnect" or "blocked"), every other change must give none.
    void noticesForTheTunnelsChanges_data() {
        QTest::addColumn<QString>("steps");
        QTest::newRow("the user's disconnect")
            << "idle connecting connected connected userStop disconnecting idle";
        QTest::newRow("the user's disconnect under the block, released once the core ended")
            << "idle connecting connected userStop disconnecting blocked idle";
        QTest::newRow("quitting while connected") << "idle connecting connected userStop idle";
        QTest::newRow("a core that crashed") << "idle connecting connected connected idle>disconnect";
        QTest::newRow("status updates after the crash")
            << "idle connecting connected connected idle>disconnect idle idle";
        QTest::newRow("a core that crashed under the block")
            << "idle connecting connected blocked>blocked blocked idle";
        QTest::newRow("a restart that connects")
            << "idle connecting connected restartStop disconnecting idle connecting connected";
        QTest::newRow("a restart under the block that connects")
            << "idle connecting connected restartStop disconnecting blocked connecting connected";
        QTest::newRow("a restart that fails")
            << "idle connecting connected restartStop disconnecting idle connecting dropped returned "
               "idle>disconnect";
        QTest::newRow("a restart under the block that fails")
            << "idle connecting connected restartStop disconnecting blocked connecting dropped returned "
               "blocked>blocked";
        QTest::newRow("a restart in place that fails under the block")
            << "idle connecting connected connecting dropped blocked>blocked";
        QTest::newRow("the user's connect that never got through") << "idle connecting dropped returned idle";
        QTest::newRow("the user's connect under the block that never got through")
            << "idle connecting dropped returned blocked";
        QTest::newRow("the user's reconnect after a crash, failing")
            << "idle connecting connected idle>disconnect connecting dropped idle";
        QTest::newRow("each episode once")
            << "idle connecting connected idle>disconnect connecting connected blocked>blocked";
        QTest::newRow("the user's disconnect while a restart waits")
            << "idle connecting connected restartStop disconnecting idle userStop idle";
        QTest::newRow("a block left by the last run") << "blocked>blocked blocked userStop idle";
    }
    void noticesForTheTunnelsChanges() {
        QFETCH(QString, steps);
        ConnectionNoticePolicy policy;
        for (const QString& step : steps.split(' ')) {
            const QString change = step.section('>', 0, 0);
            const QString expected = step.section('>', 1);
            if (change == "userStop" || change == "restartStop") {
                policy.stopRequested(change == "userStop");
                continue;
            }
            QVERIFY2(kObservations.contains(change), qPrintable(change));
            const std::optional<ConnectionNotice> notice = policy.observe(kObservations[change]);
            QVERIFY2((notice ? nameOf(*notice) : QString()) == expected, qPrintable("at " + step));
        }
    }
};

QTEST_GUILESS_MAIN(ConnectionNoticesTest)
#include "test_connection_notices.moc"
