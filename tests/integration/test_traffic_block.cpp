// ctest-resource-lock: controller-port
// The traffic block end to end in network namespaces the test makes (tests/support/block_test_network.h):
// the VPN service with the local privileged channel running the real nft, and the stand-in tunnel core,
// which is killed as a crashing core would be. Its core runs as a process named sing-box, which other
// tests look for: hence the lock.
#include <signal.h>

#include <QFile>
#include <QtTest>

#include "block_test_network.h"
#include "controller_port_lock.h"
#include "fast_engine_options.h"
#include "loopback_listener.h"
#include "platform/app_paths.h"
#include "recording_privileged_channel.h"
#include "standin_tunnel_core.h"
#include "test_environment.h"
#include "tunnel/vpn_service.h"

using State = VpnConnectionState;

namespace {

ServerNode node(int id, const QString& host) {
    ServerNode n;
    n.id = id;
    n.name = "节点" + QString::number(id);
    n.nameEn = "Server " + QString::number(id);
    n.host = host;
    n.port = BlockTestNetwork::port;
    n.protocol = ProxyProtocol::trojan;
    n.password = "secret";
    return n;
}

// The proxy servers in use: one of each address family.
const QList<ServerNode> kNodes{node(0, "198.51.100.7"), node(1, "2001:db8:7::7")};

struct Rig {
    TestEnvironment env;
    QString assets = env.file("assets");
    RecordingPrivilegedChannel channel;
    VpnService service;

    explicit Rig(bool localNetwork) : service(channel, fastEngineOptions(), assets) {
        StandInTunnelCore::writeRuleSets(assets);
        StandInTunnelCore::installInto(appSupportDirectory());
        StandInTunnelCore::setKnobs(appSupportDirectory(), {});
        service.setBlockChoice({.enabled = true, .localNetwork = localNetwork});
    }

    ~Rig() {
        QCoro::waitFor(service.shutdown());
        if (!channel.endLaunched()) qWarning("a stand-in process outlived its test");
    }

    void connect() {
        QCoro::waitFor(service.start(kNodes[0], kNodes, true));
        QTRY_COMPARE_WITH_TIMEOUT(service.state(), State::connected, 20000);
    }

    // Kills the core as a crash would, and waits until the service has seen it end.
    void crashCore() {
        QVERIFY(!channel.launched.isEmpty());
        const qint64 pid = channel.launched.last();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(service.state(), State::disconnected, 20000);
    }
};

}  // namespace

class TrafficBlockTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;
    std::unique_ptr<BlockTestNetwork> network;
    std::unique_ptr<LoopbackListener> loopback;

private slots:
    void initTestCase() {
        if (const auto missing = BlockTestNetwork::missingPrerequisite()) QFAIL(qPrintable(*missing));
        network = std::make_unique<BlockTestNetwork>();
        QVERIFY2(network->ready(), qPrintable(network->error));
        loopback = std::make_unique<LoopbackListener>();
        // Without the block every address answers, or nothing below would mean anything.
        for (const char* address : {"203.0.113.50", "2001:db8:50::50", "198.51.100.7", "10.77.0.2"})
            QVERIFY2(BlockTestNetwork::reaches(address), address);
    }

    void init() { QVERIFY(!BlockTestNetwork::hasBlockTable()); }

    void aCrashedCoreLeaksNothingUntilTheUserDisconnects_data() {
        QTest::addColumn<bool>("localNetwork");
        QTest::newRow("local network blocked") << false;
        QTest::newRow("local network allowed") << true;
    }
    void aCrashedCoreLeaksNothingUntilTheUserDisconnects() {
        QFETCH(bool, localNetwork);
        Rig rig(localNetwork);
        rig.connect();
        QVERIFY2(BlockTestNetwork::hasBlockTable(), "connected without the block");
        QVERIFY(!rig.service.trafficBlocked());

        rig.crashCore();
        QVERIFY(rig.service.trafficBlocked());
        QVERIFY(!BlockTestNetwork::reaches("203.0.113.50"));
        QVERIFY(!BlockTestNetwork::reaches("2001:db8:50::50"));
        QVERIFY(BlockTestNetwork::reaches("198.51.100.7"));
        QVERIFY(BlockTestNetwork::reaches("2001:db8:7::7"));
        QVERIFY(BlockTestNetwork::reaches("127.0.0.1", loopback->port()));
        QCOMPARE(BlockTestNetwork::reaches("10.77.0.2"), localNetwork);
        // The proxy servers are let through by address only, not the whole way out.
        QVERIFY(!BlockTestNetwork::reaches("192.0.2.2"));

        QCoro::waitFor(rig.service.stop());
        QVERIFY(!BlockTestNetwork::hasBlockTable());
        QVERIFY(!rig.service.trafficBlocked());
        QVERIFY(BlockTestNetwork::reaches("203.0.113.50"));
    }

    // The client itself crashes: the next one finds the block still in place, says so, and the user's
    // disconnect removes it.
    void aClientStartedAfterACrashFindsTheBlock() {
        Rig rig(false);
        rig.connect();
        rig.crashCore();
        VpnService next(rig.channel, fastEngineOptions(), rig.assets);
        QVERIFY(next.trafficBlocked());
        QVERIFY(!BlockTestNetwork::reaches("203.0.113.50"));
        QCoro::waitFor(next.stop());
        QVERIFY(!next.trafficBlocked());
        QVERIFY(!BlockTestNetwork::hasBlockTable());
    }

    // A reconnect (after a crash, a resume, a failover restart) keeps the block throughout: it is
    // replaced, never removed in between.
    void aReconnectKeepsTheBlock() {
        Rig rig(false);
        rig.connect();
        rig.crashCore();
        QCoro::waitFor(rig.service.stopAndWaitCleanup(VpnService::BlockAfterStop::keep));
        QVERIFY(BlockTestNetwork::hasBlockTable());
        rig.connect();
        QCOMPARE(rig.channel.blockRemovals, 0);
        QCOMPARE(rig.channel.blocks.size(), 2);
        QVERIFY(!BlockTestNetwork::reaches("203.0.113.50"));

        // With the setting turned off, the next connect goes without a block.
        rig.service.setBlockChoice({});
        QCoro::waitFor(rig.service.start(kNodes[1], kNodes, true));
        QTRY_COMPARE_WITH_TIMEOUT(rig.service.state(), State::connected, 20000);
        QVERIFY(!BlockTestNetwork::hasBlockTable());
        QVERIFY(BlockTestNetwork::reaches("203.0.113.50"));
    }

    void cleanup() {
        // A failed check must not leave the next one behind a block.
        QProcess::execute(QStringLiteral("nft"), {"delete", "table", "inet", "tunvexa_block"});
    }

    void cleanupTestCase() {
        loopback.reset();
        network.reset();
    }
};

QTEST_GUILESS_MAIN(TrafficBlockTest)
#include "test_traffic_block.moc"
