// ctest-resource-lock: controller-port
// What a resume from sleep or a change of the default network does to the tunnel: the notice comes as
// the platform layer's signal, emitted by the test; the services, the stand-in tunnel core and the local
// privileged channel are real. The engine's own monitor and polls are slowed to an hour, so that only the
// check can notice a dead core.
#include <signal.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QtTest>

#include "connection_stack.h"
#include "controller_port_lock.h"
#include "core/detached_task.h"
#include "fast_engine_options.h"
#include "own_tunnel_cores.h"
#include "platform/app_paths.h"
#include "platform/system_events.h"
#include "standin_tunnel_core.h"
#include "tagged_server.h"
#include "tunnel/process_tools.h"
#include "tunnel/tunnel_recheck.h"

using namespace std::chrono_literals;
using State = VpnConnectionState;

namespace {

struct Rig : ConnectionStack {
    SystemEvents events;
    TunnelRecheck recheck{events, controller, vpn, subscription};
    // Answers the core's delay test, so that a check's latency test gets a figure.
    TaggedServer tokyo{"Tokyo", 5ms};
    QStringList logLines;

    Rig() : ConnectionStack(unwatchedEngineOptions()) {
        vpn.onLogLine = [this](const LogLine& line) { logLines << line.text; };
        ServerNode node;
        node.name = "Tokyo";
        node.nameEn = "Tokyo";
        node.host = "127.0.0.1";
        node.port = tokyo.port();
        node.protocol = ProxyProtocol::trojan;
        node.password = "secret";
        subscription.setNodes({node});
        subscription.selectNode(subscription.nodes().first());
    }

    void connect() {
        QVERIFY(controller.toggleConnection());
        QTRY_COMPARE_WITH_TIMEOUT(vpn.state(), State::connected, 20000);
    }
};

}  // namespace

class TunnelRecheckTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;

private slots:
    void initTestCase() {
        QTRY_VERIFY2_WITH_TIMEOUT(!anyTunnelCoreOfThisTest(),
                                  "a sing-box process of another program keeps running", 120000);
    }

    // Either notice checks a connected tunnel: a live one is left alone, one whose core no longer answers
    // (stopped, as a core can be left wedged after a sleep) is started again; the latencies are measured
    // again in every case. A core that ended is noticed by the engine itself the moment it ends.
    void noticeChecksTheTunnel_data() {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("wedgeCore");
        QTest::addColumn<int>("launches");
        QTest::addColumn<QStringList>("lines");
        const QString resumed = "Resumed from sleep: checking the tunnel";
        const QString changed = "Default network changed: checking the tunnel";
        QTest::newRow("resume, core alive")
            << "resumed" << true << false << 1 << QStringList{resumed, "Tunnel is alive"};
        QTest::newRow("resume, core wedged")
            << "resumed" << true << true << 2 << QStringList{resumed, "Tunnel is dead"};
        QTest::newRow("network change, core wedged")
            << "network" << true << true << 2 << QStringList{changed, "Tunnel is dead"};
        QTest::newRow("resume while disconnected") << "resumed" << false << false << 0 << QStringList{};
    }
    void noticeChecksTheTunnel() {
        QFETCH(QString, notice);
        QFETCH(bool, connected);
        QFETCH(bool, wedgeCore);
        QFETCH(int, launches);
        QFETCH(QStringList, lines);
        Rig rig;
        if (connected) rig.connect();
        if (wedgeCore) ::kill(static_cast<pid_t>(rig.channel.launched.last()), SIGSTOP);
        QVERIFY(rig.subscription.latencies().isEmpty());
        rig.logLines.clear();

        if (notice == "resumed")
            emit rig.events.resumed();
        else
            emit rig.events.defaultNetworkChanged();

        QTRY_VERIFY_WITH_TIMEOUT(!rig.subscription.latencies().isEmpty() && !rig.subscription.isPinging(),
                                 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.channel.launchCalls, launches, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.vpn.state(), connected ? State::connected : State::disconnected, 20000);
        QCOMPARE(rig.logLines.mid(0, lines.size()), lines);
        QCOMPARE(rig.subscription.latencies().value(0).has_value(), true);
    }

    // A burst of notices gives one check: the later ones arrive while the first one waits.
    void noticesDuringACheckAreCoveredByIt() {
        Rig rig;
        rig.connect();
        rig.logLines.clear();
        emit rig.events.resumed();
        emit rig.events.defaultNetworkChanged();
        emit rig.events.defaultNetworkChanged();
        QTRY_VERIFY_WITH_TIMEOUT(rig.logLines.contains("Tunnel is alive"), 20000);
        QCOMPARE(rig.logLines.filter("checking the tunnel").size(), 1);
    }
};

QTEST_GUILESS_MAIN(TunnelRecheckTest)
#include "test_tunnel_recheck.moc"
