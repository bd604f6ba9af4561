// ctest-resource-lock: controller-port
// The automatic server switch over the real services and the stand-in tunnel core: three servers behind
// its tunnel answer its delay test after 10, 120 and 50 ms, and the stand-in's knob takes any of them
// down and brings it back while it runs. The health checks are handed in as the monitor hands them; the
// time is a manual clock.
#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include "connection_stack.h"
#include "console_capture.h"
#include "controller_port_lock.h"
#include "own_tunnel_cores.h"
#include "running_controller.h"
#include "standin_tunnel_core.h"
#include "tagged_server.h"
#include "tunnel/server_failover.h"

using namespace std::chrono_literals;
using Verdict = HealthCheck::Verdict;

namespace {

constexpr int kA = 0, kB = 1, kC = 2;

struct Rig : ConnectionStack {
    TaggedServer a{"A", 10ms};
    TaggedServer b{"B", 120ms};
    TaggedServer c{"C", 50ms};
    QJsonObject routes;
    ManualClock clock;
    ServerFailover failover{settings, controller, vpn, subscription, FailoverLimits{}, clock};
    QSignalSpy switches{&failover, &ServerFailover::switchedAutomatically};
    QStringList logLines;

    Rig() {
        QList<ServerNode> nodes;
        const QList<const TaggedServer*> servers{&a, &b, &c};
        for (const TaggedServer* server : servers) {
            ServerNode node;
            node.name = QString(QChar(char16_t(u'A' + nodes.size())));
            node.host = "127.0.0.1";
            node.port = freeLoopbackPort();
            node.protocol = ProxyProtocol::trojan;
            node.password = "secret";
            routes[QString("127.0.0.1:%1").arg(node.port)] = QString("127.0.0.1:%1").arg(server->port());
            nodes << node;
        }
        takeDown({});
        vpn.onLogLine = [this](const LogLine& line) { logLines << line.text; };
        QCoro::waitFor(settings.setSwitchServerAutomatically(true));
        subscription.setNodes(nodes);
        subscription.selectNode(subscription.nodes().at(kA));
    }

    void connect() {
        QVERIFY(controller.toggleConnection());
        QTRY_COMPARE_WITH_TIMEOUT(vpn.state(), VpnConnectionState::connected, 20000);
        clock.advanceMs(20'000);
    }

    // The servers that are down from now on; the others answer.
    void takeDown(const QList<int>& down) {
        QJsonArray dead;
        for (int id : down) dead.append(QString("127.0.0.1:%1").arg(subscription.nodes().value(id).port));
        StandInTunnelCore::setKnobs(dir, {{"server_routes", routes},
                                          {"dead_servers", dead},
                                          {"request_log", env.file("requests.log")},
                                          {"tunnel_entry_file", env.file("tunnel-entry")}});
    }

    void check(Verdict verdict) { failover.takeHealthCheck({verdict, std::nullopt, vpn.serverName()}); }

    // Delay tests the core ran through the server `id`.
    int delayTests(int id) const {
        return StandInTunnelCore::requests(env.file("requests.log"))
            .filter(QString("/proxies/node-%1/delay?").arg(id))
            .size();
    }

    // The server a new connection into the tunnel is carried through.
    QByteArray carrier() const {
        QFile entry(env.file("tunnel-entry"));
        if (!entry.open(QIODevice::ReadOnly)) return {};
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(entry.readAll().toUInt()));
        if (!socket.waitForConnected(10000)) return {};
        socket.write("which\n");
        if (!QTest::qWaitFor([&] { return socket.canReadLine(); }, 10000)) return {};
        return socket.readLine().trimmed();
    }

    QString selectorNow() const { return runningControllerGet("/proxies/proxy").value("now").toString(); }
};

}  // namespace

class ServerFailoverTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;

private slots:
    void initTestCase() {
        QTRY_VERIFY2_WITH_TIMEOUT(!anyTunnelCoreOfThisTest(),
                                  "a sing-box process of another program keeps running", 120000);
    }

    // The chosen server goes down: after the third failed check the tunnel moves to the fastest server
    // that passes, and traffic with it, while the user's choice stays stored. Once the choice works again
    // the tunnel returns to it, but not within a minute of the first switch.
    void movesToTheFastestWorkingServerAndBack() {
        Rig rig;
        rig.connect();
        rig.takeDown({kA});

        rig.check(Verdict::serverFailing);
        rig.check(Verdict::serverFailing);
        QCOMPARE(rig.delayTests(kB) + rig.delayTests(kC), 0);
        rig.check(Verdict::serverFailing);
        QTRY_COMPARE_WITH_TIMEOUT(rig.switches.size(), 1, 20000);
        QCOMPARE(rig.switches.at(0), (QVariantList{"A", "C"}));
        QCOMPARE(rig.delayTests(kB), 1);
        QCOMPARE(rig.selectorNow(), QString("node-2"));
        QCOMPARE(rig.carrier(), QByteArray("C"));
        QCOMPARE(rig.vpn.serverName(), QString("C"));
        QCOMPARE(rig.subscription.selectedNode()->name, QString("C"));
        QCOMPARE(rig.subscription.savedNodeKey(), rig.subscription.nodes().at(kA).identityKey());
        QVERIFY(
            rig.logLines.contains("Switched automatically from A to C: A failed 3 health checks in a row"));

        rig.takeDown({});
        rig.clock.advanceMs(30'000);
        rig.check(Verdict::stable);
        rig.clock.advanceMs(30'000);
        rig.check(Verdict::stable);
        QTRY_COMPARE_WITH_TIMEOUT(rig.switches.size(), 2, 20000);
        QCOMPARE(rig.switches.at(1), (QVariantList{"C", "A"}));
        // Only the test a minute after the first switch: none at the check within that minute.
        QCOMPARE(rig.delayTests(kA), 1);
        QCOMPARE(rig.selectorNow(), QString("node-0"));
        QCOMPARE(rig.carrier(), QByteArray("A"));
        QCOMPARE(rig.subscription.selectedNode()->name, QString("A"));
        QVERIFY(rig.logLines.contains("Switched back to A, which works again"));
    }

    // No other server is even tested while the setting is off, within ten seconds of the user's action,
    // or before three checks in a row have failed since that action. A test starts its first request at
    // once, and says so on the console.
    void waitsForTheSettingTheUserAndTheCount() {
        Rig rig;
        ConsoleCapture console;
        rig.connect();
        rig.takeDown({kA});
        const auto tested = [&console] { return !console.startingWith("[VPN] Measuring").isEmpty(); };
        QCoro::waitFor(rig.settings.setSwitchServerAutomatically(false));
        for (int i = 0; i < 3; ++i) rig.check(Verdict::serverFailing);
        QVERIFY(!tested());

        QCoro::waitFor(rig.settings.setSwitchServerAutomatically(true));
        QCoro::waitFor(rig.controller.chooseNode(rig.subscription.nodes().at(kA)));
        rig.clock.advanceMs(9'999);
        rig.check(Verdict::serverFailing);
        QVERIFY(!tested());
        rig.clock.advanceMs(1);
        rig.check(Verdict::serverFailing);
        QVERIFY(!tested());
        rig.check(Verdict::serverFailing);
        QVERIFY(tested());
        QTRY_COMPARE_WITH_TIMEOUT(rig.switches.size(), 1, 20000);
    }

    // With every other server down too there is nowhere to go: the tunnel stays, and the user's log
    // says so once, not at every check.
    void staysWhenNoOtherServerWorks() {
        Rig rig;
        ConsoleCapture console;
        rig.connect();
        rig.takeDown({kA, kB, kC});
        const QString staying =
            "A failed 3 health checks in a row, but no other server passed its test: "
            "staying on it";
        for (int i = 0; i < 3; ++i) rig.check(Verdict::serverFailing);
        QTRY_VERIFY_WITH_TIMEOUT(rig.logLines.contains(staying), 20000);
        rig.check(Verdict::serverFailing);
        QTRY_VERIFY_WITH_TIMEOUT(
            console.contains("[VPN] A failed 4 health checks in a row, but no other server "
                             "passed its test: staying on it"),
            20000);
        QCOMPARE(rig.delayTests(kB), 2);
        QCOMPARE(rig.logLines.count(staying), 1);
        QCOMPARE(rig.switches.size(), 0);
        QCOMPARE(rig.selectorNow(), QString("node-0"));
    }

    // A server the user chooses while the tunnel is away from the first choice becomes the choice: when
    // it fails in turn, the tunnel moves on from it, and the first choice is no longer returned to.
    void aServerChosenWhileAwayIsTheNewChoice() {
        Rig rig;
        rig.connect();
        rig.takeDown({kA});
        for (int i = 0; i < 3; ++i) rig.check(Verdict::serverFailing);
        QTRY_COMPARE_WITH_TIMEOUT(rig.switches.size(), 1, 20000);

        QCoro::waitFor(rig.controller.chooseNode(rig.subscription.nodes().at(kB)));
        QCOMPARE(rig.subscription.savedNodeKey(), rig.subscription.nodes().at(kB).identityKey());
        rig.takeDown({kB});
        rig.clock.advanceMs(60'000);
        for (int i = 0; i < 3; ++i) rig.check(Verdict::serverFailing);
        QTRY_COMPARE_WITH_TIMEOUT(rig.switches.size(), 2, 20000);
        QCOMPARE(rig.switches.at(1), (QVariantList{"B", "A"}));
        QVERIFY(
            rig.logLines.contains("Switched automatically from B to A: B failed 3 health checks in a row"));
        QCOMPARE(rig.carrier(), QByteArray("A"));
    }
};

QTEST_GUILESS_MAIN(ServerFailoverTest)
#include "test_server_failover.moc"
