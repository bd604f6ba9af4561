// ctest-resource-lock: controller-port
// The VPN service end to end: the real configuration builder, the engine, the local privileged channel
// and the stand-in tunnel core on 127.0.0.1:9090. Rule sets come from a folder of small test files.
#include <signal.h>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QtTest>

#include "controller_port_lock.h"
#include "fast_engine_options.h"
#include "logs/log_service.h"
#include "loopback_listener.h"
#include "nodes/subscription_service.h"
#include "own_tunnel_cores.h"
#include "platform/app_paths.h"
#include "recording_privileged_channel.h"
#include "running_controller.h"
#include "settings/preference_store.h"
#include "standin_tunnel_core.h"
#include "tagged_server.h"
#include "test_environment.h"
#include "tunnel/process_tools.h"
#include "tunnel/vpn_service.h"

using namespace std::chrono_literals;
using State = VpnConnectionState;

namespace {

// Builds a trojan node on port 443 whose English name is given apart from its display name; the
// tests read the English one back through serverName() and displayName("en").
ServerNode node(int id, const QString& english, const QString& host) {
    ServerNode n;
    n.id = id;
    n.name = "节点" + QString::number(id);
    n.nameEn = english;
    n.host = host;
    n.port = 443;
    n.protocol = ProxyProtocol::trojan;
    n.password = "secret";
    return n;
}

// Each id equals the node's index in the list, so kNodes[i] carries the outbound tag "node-i" that
// selectedOutbound() reports. The third host is an IP literal where the other two are host names.
const QList<ServerNode> kNodes{node(0, "Hong Kong", "hk.edge.example"), node(1, "Tokyo", "jp.edge.example"),
                               node(2, "Singapore", "203.0.113.9")};

// Yields an empty array when the file cannot be opened, so a missing file compares as empty rather
// than failing here.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY only returns from this helper when the open fails: the test is marked failed, but the
// caller keeps running.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Reads the member the running controller's "proxy" group currently points at, such as "node-1".
QString selectedOutbound() {
    return runningControllerGet("/proxies/proxy").value("now").toString();
}

// Three servers behind the stand-in's tunnel: two that answer its delay test after 40 and 80 ms, and a
// closed port. The nodes name addresses the stand-in takes into its tunnel while it runs (so a connect
// to them from here reads the tunnel's own instant answer), routed to the servers for its own dials.
struct ServersBehindTunnel {
    // The tags "A" and "B" are what carrier() reads back; 40 and 80 ms are the lower bounds the
    // delay-test checks expect.
    TaggedServer first{"A", 40ms};
    TaggedServer second{"B", 80ms};
    ClosedPort closed;
    // Index i of nodes is routed to the i-th server, in the order first, second, closed.
    QList<ServerNode> nodes;
    QJsonObject routes;

    ServersBehindTunnel() {
        const QList<quint16> servers{first.port(), second.port(), closed.port()};
        const QStringList names{"First", "Second", "Closed"};
        for (int i = 0; i < servers.size(); ++i) {
            ServerNode n = node(i, names[i], "127.0.0.1");
            n.port = freeLoopbackPort();
            routes[QString("127.0.0.1:%1").arg(n.port)] = QString("127.0.0.1:%1").arg(servers[i]);
            nodes << n;
        }
    }
    QJsonObject knobs() const { return {{"server_routes", routes}}; }
};

// Sends a line through `socket` and answers the line that comes back: the name of the server that
// carries the connection; empty when none comes.
QByteArray carrier(QTcpSocket& socket) {
    // Each wait is capped at 10 s, and a timeout yields an empty array, so a dead tunnel fails the
    // comparison instead of hanging.
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000)) return {};
    socket.write("which\n");
    if (!QTest::qWaitFor([&] { return socket.canReadLine(); }, 10000)) return {};
    // The trailing newline is trimmed so the answer compares equal to a bare tag such as "A".
    return socket.readLine().trimmed();
}

// One rig per test function. Members are built in declaration order, so env exists before dir and
// assets are derived, and channel and assets exist before service is given them.
struct Rig {
    TestEnvironment env;
    QString dir = appSupportDirectory();
    QString assets = env.file("assets");
    RecordingPrivilegedChannel channel;
    VpnService service;
    QList<State> states;
    QStringList logLines;
    // The log store the lines reach in the application.
    LogService log;

    explicit Rig(const QJsonObject& knobs = {}, DesktopVpnEngineOptions options = fastEngineOptions())
        : service(channel, options, assets) {
        // The folder must exist before the two rule-set assets below can be written into it.
        QDir().mkpath(assets);
        // The two assets get different contents, so the rule-set tests can tell which copy ended
        // up in the support directory.
        write(assets + "/geoip-cn.srs", QByteArray("SRS\x01", 4) + "asset geoip");
        write(assets + "/geosite-cn.srs", QByteArray("SRS\x01", 4) + "asset geosite");
        QFile::link(StandInTunnelCore::executable(), dir + "/sing-box");
        // The caller's knobs are kept, but the request log and tunnel-entry paths are always added
        // and override any keys of the same name.
        QJsonObject all = knobs;
        all["request_log"] = env.file("requests.log");
        all["tunnel_entry_file"] = env.file("tunnel-entry");
        StandInTunnelCore::setKnobs(dir, all);
        // A state is recorded only when it differs from the last one recorded, so repeated change
        // signals in one state leave a single entry. The tests compare this list exactly.
        QObject::connect(&service, &Observable::changed, [this] {
            if (states.isEmpty() || states.last() != service.state()) states << service.state();
        });
        // Every core line goes both to logLines, for exact text checks, and to the LogService,
        // which assigns the levels checked in controllerLogLinesKeepTheirLevel.
        service.onLogLine = [this](const LogLine& line) {
            logLines << line.text;
            log.addSingboxLine(line.text, line.level);
        };
    }

    // Shuts the service down before the members go away, then warns if the channel saw a launched
    // process that never ended.
    ~Rig() {
        QCoro::waitFor(service.shutdown());
        if (!channel.endLaunched()) qWarning("a stand-in process outlived its test");
    }

    QStringList requests() const { return StandInTunnelCore::requests(env.file("requests.log")); }

    // A connection into the stand-in's tunnel, as an application of this machine opens one.
    void openThroughTunnel(QTcpSocket& socket) const {
        QFile entry(env.file("tunnel-entry"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        socket.connectToHost(QHostAddress::LocalHost, quint16(entry.readAll().toUInt()));
    }

    // Waits for the start task itself, then up to 20 s for the connected state. An empty node list
    // gives the single-node tunnel the switchNode rows use.
    void connect(const ServerNode& chosen, const QList<ServerNode>& nodes = kNodes) {
        QCoro::waitFor(service.start(chosen, nodes, true));
        QTRY_COMPARE_WITH_TIMEOUT(service.state(), State::connected, 20000);
    }
};

}  // namespace

// The port lock lives as long as the test object, so no other test holding the same lock uses the
// controller port meanwhile.
class VpnServiceTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;

private slots:
    // Allows up to 120 s for a leftover core to exit before any case starts.
    void initTestCase() {
        QTRY_VERIFY2_WITH_TIMEOUT(!anyTunnelCoreOfThisTest(),
                                  "a sing-box process of another program keeps running", 120000);
    }

    void connectsInSelectorFormAndDisconnects() {
        Rig rig;
        rig.connect(kNodes[1]);
        QCOMPARE(rig.states, (QList<State>{State::connecting, State::connected}));
        QCOMPARE(rig.service.serverName(), QString("Tokyo"));
        QCOMPARE(rig.service.stateName(), QString("connected"));
        QCOMPARE(selectedOutbound(), QString("node-1"));
        // Waits for traffic to be counted, which shows the connection is carrying data.
        QTRY_VERIFY_WITH_TIMEOUT(rig.service.uploadTotal() > 0, 20000);
        QCOMPARE(rig.service.serverName(), QString("Tokyo"));

        // Stopping appends exactly disconnecting then disconnected after the two start states, and
        // resets the upload total to 0.
        QCoro::waitFor(rig.service.stopAndWaitCleanup());
        QCOMPARE(rig.states.mid(2), (QList<State>{State::disconnecting, State::disconnected}));
        QCOMPARE(rig.service.uploadTotal(), 0);
        QVERIFY(!anyTunnelCoreOfThisTest());

        // A stop while already disconnected must not notify: the number of recorded states stays
        // the same.
        const int notified = rig.states.size();
        QCoro::waitFor(rig.service.stop());
        QCOMPARE(rig.states.size(), notified);
    }

    void startIsIgnoredWhileStarting() {
        Rig rig;
        // The second start arrives while the first is still pending. It comes back ready at once,
        // only one launch happens, and the first node's name stays.
        auto first = rig.service.start(kNodes[0], kNodes, true);
        auto second = rig.service.start(kNodes[2], kNodes, true);
        QVERIFY(second.isReady());
        QCoro::waitFor(first);
        QTRY_COMPARE_WITH_TIMEOUT(rig.service.state(), State::connected, 20000);
        QCOMPARE(rig.channel.launchCalls, 1);
        QCOMPARE(rig.service.serverName(), QString("Hong Kong"));
    }

    void nodeOutsideTheListStartsOnTheFirstSelectorMember() {
        Rig rig;
        // Id 7 is absent from kNodes: the selector starts on its first member, while serverName
        // still reports the chosen node.
        rig.connect(node(7, "Elsewhere", "x.edge.example"));
        QCOMPARE(selectedOutbound(), QString("node-0"));
        QCOMPARE(rig.service.serverName(), QString("Elsewhere"));
    }

    void switchNode_data() {
        QTest::addColumn<bool>("selectorForm");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("switched");
        // The rows are a member of the selector (switched), an id outside the list (refused), and
        // a tunnel started without a list (refused).
        QTest::newRow("member of the selector") << true << 2 << true;
        QTest::newRow("not in the selector") << true << 9 << false;
        QTest::newRow("single-node tunnel") << false << 1 << false;
    }
    void switchNode() {
        QFETCH(bool, selectorForm);
        QFETCH(int, target);
        QFETCH(bool, switched);
        Rig rig;
        rig.connect(kNodes[0], selectorForm ? kNodes : QList<ServerNode>{});
        // Ids past the list get a node built on the spot, so row 9 asks for a node the selector
        // never held.
        const ServerNode wanted =
            target < kNodes.size() ? kNodes[target] : node(target, "Nowhere", "n.example");
        QCOMPARE(QCoro::waitFor(rig.service.switchNode(wanted)), switched);
        // A switch that works sends exactly one PUT to the selector, and a refused one sends none.
        QCOMPARE(rig.requests().filter("PUT /proxies/proxy").size(), switched ? 1 : 0);
        QCOMPARE(rig.service.serverName(), switched ? wanted.displayName("en") : QString("Hong Kong"));
        if (switched) QCOMPARE(selectedOutbound(), QString("node-2"));
        QCOMPARE(rig.service.state(), State::connected);
    }

    void switchMode_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<bool>("switched");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("accepted") << "" << true << "Mode switched to global";
        QTest::newRow("refused") << "refuse" << false << "Mode hot-switch failed, restarting...";
    }
    void switchMode() {
        QFETCH(QString, behaviour);
        QFETCH(bool, switched);
        QFETCH(QString, lastLine);
        Rig rig(behaviour.isEmpty() ? QJsonObject{} : QJsonObject{{"mode_switch", behaviour}});
        // Before any connect a mode switch returns false.
        QVERIFY(!QCoro::waitFor(rig.service.switchMode(false)));  // not connected yet
        rig.connect(kNodes[0]);
        QCOMPARE(QCoro::waitFor(rig.service.switchMode(false)), switched);
        // filter() is case-sensitive. "mode" in lower case matches only the opening "Switching to
        // global mode..." line, while "ode" also matches the capitalised outcome lines, so last()
        // is the result line.
        QCOMPARE(rig.logLines.filter("mode").first(), QString("Switching to global mode..."));
        QCOMPARE(rig.logLines.filter("ode").last(), lastLine);
        QCOMPARE(rig.service.state(), State::connected);
    }

    // Connections entering from the tunnel stay on their server across a switch unless the controller
    // closes them; a switch that worked closes them so that they reconnect at once, a failed one closes
    // nothing.
    void switchMovesOpenConnections_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QByteArray>("nextCarrier");
        QTest::newRow("server") << "server" << false << QByteArray("B");
        QTest::newRow("mode") << "mode" << false << QByteArray("A");
        QTest::newRow("server refused") << "server" << true << QByteArray("A");
        QTest::newRow("mode refused") << "mode" << true << QByteArray("A");
    }
    void switchMovesOpenConnections() {
        QFETCH(QString, change);
        QFETCH(bool, refused);
        QFETCH(QByteArray, nextCarrier);
        const ServersBehindTunnel servers;
        QJsonObject knobs = servers.knobs();
        // The refusal knob matches the kind of change: selector_switch for a server change,
        // mode_switch for a mode change.
        if (refused) knobs[change == "server" ? "selector_switch" : "mode_switch"] = "refuse";
        Rig rig(knobs);
        rig.connect(servers.nodes[0], servers.nodes);
        QTcpSocket download;
        rig.openThroughTunnel(download);
        // Before any change, the first connection is carried by server A, node 0.
        QCOMPARE(carrier(download), QByteArray("A"));

        const bool switched = change == "server" ? QCoro::waitFor(rig.service.switchNode(servers.nodes[1]))
                                                 : QCoro::waitFor(rig.service.switchMode(false));
        QCOMPARE(switched, !refused);
        // A refused change leaves the socket open and still carried by A. A working one has the
        // controller close it.
        if (refused) {
            QCOMPARE(carrier(download), QByteArray("A"));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(download.state(), QAbstractSocket::UnconnectedState, 10000);
        }
        // Exactly one DELETE /connections is sent on success, and none on refusal.
        QCOMPARE(rig.requests().filter("DELETE /connections").size(), refused ? 0 : 1);
        QTcpSocket next;
        rig.openThroughTunnel(next);
        // A fresh connection reaches B after a server switch. After a mode switch it stays on A,
        // since the selected node is unchanged.
        QCOMPARE(carrier(next), nextCarrier);
    }

    // While connected a TCP connect to a server reads the tunnel's own answer: the figures come from the
    // core's delay test through each server of the running document, and a node the core cannot measure
    // keeps the figure measured outside the tunnel.
    void probeWhileConnectedUsesTheCoresDelayTest() {
        const ServersBehindTunnel servers;
        LoopbackListener outside;
        // This node sits on a plain listener outside the tunnel, and id 3 is left out of the
        // running document.
        ServerNode notRunning = node(3, "Not running", "127.0.0.1");
        notRunning.port = outside.port();
        DesktopVpnEngineOptions options = fastEngineOptions();
        options.delayTestUrl = QUrl("https://delay.tunvexa.example/generate_204");
        Rig rig(servers.knobs(), options);
        PreferenceStore prefs(rig.env.file("prefs.ini"));
        SubscriptionService list(prefs);
        list.setTunnelLatency(&rig.service);
        list.setNodes(servers.nodes + QList<ServerNode>{notRunning});
        // The first ping runs before connecting, so all four figures are measured directly. Node
        // 3's figure is kept for the comparison below.
        QCoro::waitFor(list.pingAllNodes());
        const std::optional<int> outsideFigure = list.latencies().value(3);
        QVERIFY(outsideFigure.has_value());

        // Only the first three nodes go into the running document.
        rig.connect(list.nodes()[0], list.nodes().mid(0, 3));
        QCoro::waitFor(list.pingAllNodes());
        QVERIFY2(list.latencies().value(0).value_or(0) >= 40, "the first server answers after 40 ms");
        QVERIFY2(list.latencies().value(1).value_or(0) >= 80, "the second server answers after 80 ms");
        // The closed server's key is present with no value: measured and timed out, which differs
        // from a missing key.
        QVERIFY(list.latencies().contains(2));
        QCOMPARE(list.latencies().value(2), std::nullopt);
        QCOMPARE(list.latencies().value(3), outsideFigure);
        // The same delay tests give the protocol verdicts; the node the core cannot measure has none.
        QCOMPARE(list.protocolVerdicts(), (QMap<int, ProtocolVerdict>{{0, ProtocolVerdict::passed},
                                                                      {1, ProtocolVerdict::passed},
                                                                      {2, ProtocolVerdict::failed}}));
        // The first server saw exactly one HEAD for the configured delay URL, so its figure came
        // through the core.
        QCOMPARE(servers.first.delayRequests(),
                 QList<QByteArray>{"HEAD https://delay.tunvexa.example/generate_204 HTTP/1.1"});
        // The controller's delay request carries the URL encoded as a query value and a timeout of
        // 5000.
        QCOMPARE(rig.requests().filter("/delay?").first(),
                 QString("GET /proxies/node-0/delay?url=https%3A%2F%2Fdelay.tunvexa.example%2Fgenerate_204"
                         "&timeout=5000"));
        // The subscription list stops pointing at the service before the locals are destroyed.
        list.setTunnelLatency(nullptr);
    }

    void processDeathDisconnects() {
        Rig rig;
        rig.connect(kNodes[0]);
        ::kill(static_cast<pid_t>(rig.channel.launched.at(0)), SIGKILL);
        // The service notices the death by itself, keeps the last server name, and refuses a node
        // switch afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(rig.service.state(), State::disconnected, 20000);
        QCOMPARE(rig.service.serverName(), QString("Hong Kong"));
        QVERIFY(!QCoro::waitFor(rig.service.switchNode(kNodes[1])));
    }

    // The core's log entries keep the level their `type` gives, whatever words their text holds; a line
    // that is not an entry is judged by its words as before.
    void controllerLogLinesKeepTheirLevel() {
        // Each entry has a type that contradicts a level word in its payload. The last line is raw
        // text whose level can only come from its words.
        const QJsonArray script{
            QJsonObject{{"type", "error"}, {"payload", "dial tcp 192.0.2.1:443: connection refused"}},
            QJsonObject{{"type", "warn"}, {"payload", "a warning that mentions ERROR"}},
            QJsonObject{{"type", "info"}, {"payload", "an info entry that mentions WARN"}},
            QJsonObject{{"raw", "FATAL not an entry"}},
        };
        Rig rig({{"log_script", script}});
        rig.connect(kNodes[0]);
        // Returns the level of the first log entry whose message equals the text exactly, or
        // nothing when none does.
        const auto levelOf = [&](const QString& text) -> std::optional<LogLevel> {
            for (const LogEntry& entry : rig.log.logs())
                if (entry.message == text) return entry.level;
            return std::nullopt;
        };
        // Waits for the raw line, then checks all four levels.
        QTRY_VERIFY_WITH_TIMEOUT(levelOf("FATAL not an entry").has_value(), 20000);
        QCOMPARE(levelOf("dial tcp 192.0.2.1:443: connection refused"), LogLevel::error);
        QCOMPARE(levelOf("a warning that mentions ERROR"), LogLevel::warn);
        QCOMPARE(levelOf("an info entry that mentions WARN"), LogLevel::info);
        QCOMPARE(levelOf("FATAL not an entry"), LogLevel::error);
    }

    void ruleSetsAreCopiedOnceAndNeverOverwritten() {
        Rig rig;
        // A copy already in the support directory has contents different from the asset.
        write(rig.dir + "/geosite-cn.srs", QByteArray("SRS\x02", 4) + "already here");
        rig.connect(kNodes[0]);
        // geoip was missing and is copied from the assets, while the existing geosite is left
        // untouched.
        QCOMPARE(read(rig.dir + "/geoip-cn.srs"), QByteArray("SRS\x01", 4) + "asset geoip");
        QCOMPARE(read(rig.dir + "/geosite-cn.srs"), QByteArray("SRS\x02", 4) + "already here");

        // A newer asset does not replace the copy made on the earlier connect: files already
        // present are never overwritten.
        write(rig.assets + "/geoip-cn.srs", QByteArray("SRS\x03", 4) + "newer asset");
        QCoro::waitFor(rig.service.stopAndWaitCleanup());
        rig.connect(kNodes[0]);
        QCOMPARE(read(rig.dir + "/geoip-cn.srs"), QByteArray("SRS\x01", 4) + "asset geoip");
    }

    void missingRuleSetAssetFailsTheStart() {
        Rig rig;
        // With one asset gone the start fails before any launch: connecting then disconnected, a
        // single "Start failed" line, and zero launch calls.
        QFile::remove(rig.assets + "/geosite-cn.srs");
        QCoro::waitFor(rig.service.start(kNodes[0], kNodes, true));
        QCOMPARE(rig.states, (QList<State>{State::connecting, State::disconnected}));
        QCOMPARE(rig.logLines.size(), 1);
        QVERIFY2(
            rig.logLines[0].startsWith("Start failed: Cannot load asset assets/rule-sets/geosite-cn.srs"),
            qPrintable(rig.logLines[0]));
        QCOMPARE(rig.channel.launchCalls, 0);
    }

    // Shutdown without a prior stop still ends disconnected, leaves no core running, and removes
    // the written configuration file.
    void shutdownStopsTheTunnelWithoutAStop() {
        Rig rig;
        rig.connect(kNodes[0]);
        QCoro::waitFor(rig.service.shutdown());
        QCOMPARE(rig.service.state(), State::disconnected);
        QVERIFY(!anyTunnelCoreOfThisTest());
        QVERIFY(!QFile::exists(rig.dir + "/sing-box-config.json"));
    }
};

// The service is tested without any window, so the application object needs no GUI.
QTEST_GUILESS_MAIN(VpnServiceTest)
#include "test_vpn_service.moc"
