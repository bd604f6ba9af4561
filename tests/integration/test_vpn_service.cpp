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
#include <QtTest>

#include "controller_port_lock.h"
#include "fast_engine_options.h"
#include "logs/log_service.h"
#include "platform/app_paths.h"
#include "recording_privileged_channel.h"
#include "running_controller.h"
#include "standin_tunnel_core.h"
#include "test_environment.h"
#include "tunnel/process_tools.h"
#include "tunnel/vpn_service.h"

using namespace std::chrono_literals;
using State = VpnConnectionState;

namespace {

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

const QList<ServerNode> kNodes{node(0, "Hong Kong", "hk.edge.example"), node(1, "Tokyo", "jp.edge.example"),
                               node(2, "Singapore", "203.0.113.9")};

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString selectedOutbound() {
    return runningControllerGet("/proxies/proxy").value("now").toString();
}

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
        QDir().mkpath(assets);
        write(assets + "/geoip-cn.srs", QByteArray("SRS\x01", 4) + "asset geoip");
        write(assets + "/geosite-cn.srs", QByteArray("SRS\x01", 4) + "asset geosite");
        QFile::link(StandInTunnelCore::executable(), dir + "/sing-box");
        QJsonObject all = knobs;
        all["request_log"] = env.file("requests.log");
        StandInTunnelCore::setKnobs(dir, all);
        QObject::connect(&service, &Observable::changed, [this] {
            if (states.isEmpty() || states.last() != service.state()) states << service.state();
        });
        service.onLogLine = [this](const LogLine& line) {
            logLines << line.text;
            log.addSingboxLine(line.text, line.level);
        };
    }

    ~Rig() {
        QCoro::waitFor(service.shutdown());
        if (!channel.endLaunched()) qWarning("a stand-in process outlived its test");
    }

    QStringList requests() const { return StandInTunnelCore::requests(env.file("requests.log")); }

    void connect(const ServerNode& chosen, const QList<ServerNode>& nodes = kNodes) {
        QCoro::waitFor(service.start(chosen, nodes, true));
        QTRY_COMPARE_WITH_TIMEOUT(service.state(), State::connected, 20000);
    }
};

}  // namespace

class VpnServiceTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;

private slots:
    void initTestCase() {
        QTRY_VERIFY2_WITH_TIMEOUT(!QCoro::waitFor(ProcessTools::anyNamed("sing-box")),
                                  "a sing-box process of another program keeps running", 120000);
    }

    void connectsInSelectorFormAndDisconnects() {
        Rig rig;
        rig.connect(kNodes[1]);
        QCOMPARE(rig.states, (QList<State>{State::connecting, State::connected}));
        QCOMPARE(rig.service.serverName(), QString("Tokyo"));
        QCOMPARE(rig.service.stateName(), QString("connected"));
        QCOMPARE(selectedOutbound(), QString("node-1"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.service.uploadTotal() > 0, 20000);
        QCOMPARE(rig.service.serverName(), QString("Tokyo"));

        QCoro::waitFor(rig.service.stopAndWaitCleanup());
        QCOMPARE(rig.states.mid(2), (QList<State>{State::disconnecting, State::disconnected}));
        QCOMPARE(rig.service.uploadTotal(), 0);
        QVERIFY(!QCoro::waitFor(ProcessTools::anyNamed("sing-box")));

        const int notified = rig.states.size();
        QCoro::waitFor(rig.service.stop());
        QCOMPARE(rig.states.size(), notified);
    }

    void startIsIgnoredWhileStarting() {
        Rig rig;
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
        rig.connect(node(7, "Elsewhere", "x.edge.example"));
        QCOMPARE(selectedOutbound(), QString("node-0"));
        QCOMPARE(rig.service.serverName(), QString("Elsewhere"));
    }

    void switchNode_data() {
        QTest::addColumn<bool>("selectorForm");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("switched");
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
        const ServerNode wanted =
            target < kNodes.size() ? kNodes[target] : node(target, "Nowhere", "n.example");
        QCOMPARE(QCoro::waitFor(rig.service.switchNode(wanted)), switched);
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
        QVERIFY(!QCoro::waitFor(rig.service.switchMode(false)));  // not connected yet
        rig.connect(kNodes[0]);
        QCOMPARE(QCoro::waitFor(rig.service.switchMode(false)), switched);
        QCOMPARE(rig.logLines.filter("mode").first(), QString("Switching to global mode..."));
        QCOMPARE(rig.logLines.filter("ode").last(), lastLine);
        QCOMPARE(rig.service.state(), State::connected);
    }

    void processDeathDisconnects() {
        Rig rig;
        rig.connect(kNodes[0]);
        ::kill(static_cast<pid_t>(rig.channel.launched.at(0)), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(rig.service.state(), State::disconnected, 20000);
        QCOMPARE(rig.service.serverName(), QString("Hong Kong"));
        QVERIFY(!QCoro::waitFor(rig.service.switchNode(kNodes[1])));
    }

    // The core's log entries keep the level their `type` gives, whatever words their text holds; a line
    // that is not an entry is judged by its words as before.
    void controllerLogLinesKeepTheirLevel() {
        const QJsonArray script{
            QJsonObject{{"type", "error"}, {"payload", "dial tcp 192.0.2.1:443: connection refused"}},
            QJsonObject{{"type", "warn"}, {"payload", "a warning that mentions ERROR"}},
            QJsonObject{{"type", "info"}, {"payload", "an info entry that mentions WARN"}},
            QJsonObject{{"raw", "FATAL not an entry"}},
        };
        Rig rig({{"log_script", script}});
        rig.connect(kNodes[0]);
        const auto levelOf = [&](const QString& text) -> std::optional<LogLevel> {
            for (const LogEntry& entry : rig.log.logs())
                if (entry.message == text) return entry.level;
            return std::nullopt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(levelOf("FATAL not an entry").has_value(), 20000);
        QCOMPARE(levelOf("dial tcp 192.0.2.1:443: connection refused"), LogLevel::error);
        QCOMPARE(levelOf("a warning that mentions ERROR"), LogLevel::warn);
        QCOMPARE(levelOf("an info entry that mentions WARN"), LogLevel::info);
        QCOMPARE(levelOf("FATAL not an entry"), LogLevel::error);
    }

    void ruleSetsAreCopiedOnceAndNeverOverwritten() {
        Rig rig;
        write(rig.dir + "/geosite-cn.srs", QByteArray("SRS\x02", 4) + "already here");
        rig.connect(kNodes[0]);
        QCOMPARE(read(rig.dir + "/geoip-cn.srs"), QByteArray("SRS\x01", 4) + "asset geoip");
        QCOMPARE(read(rig.dir + "/geosite-cn.srs"), QByteArray("SRS\x02", 4) + "already here");

        write(rig.assets + "/geoip-cn.srs", QByteArray("SRS\x03", 4) + "newer asset");
        QCoro::waitFor(rig.service.stopAndWaitCleanup());
        rig.connect(kNodes[0]);
        QCOMPARE(read(rig.dir + "/geoip-cn.srs"), QByteArray("SRS\x01", 4) + "asset geoip");
    }

    void missingRuleSetAssetFailsTheStart() {
        Rig rig;
        QFile::remove(rig.assets + "/geosite-cn.srs");
        QCoro::waitFor(rig.service.start(kNodes[0], kNodes, true));
        QCOMPARE(rig.states, (QList<State>{State::connecting, State::disconnected}));
        QCOMPARE(rig.logLines.size(), 1);
        QVERIFY2(
            rig.logLines[0].startsWith("Start failed: Cannot load asset assets/rule-sets/geosite-cn.srs"),
            qPrintable(rig.logLines[0]));
        QCOMPARE(rig.channel.launchCalls, 0);
    }

    void shutdownStopsTheTunnelWithoutAStop() {
        Rig rig;
        rig.connect(kNodes[0]);
        QCoro::waitFor(rig.service.shutdown());
        QCOMPARE(rig.service.state(), State::disconnected);
        QVERIFY(!QCoro::waitFor(ProcessTools::anyNamed("sing-box")));
        QVERIFY(!QFile::exists(rig.dir + "/sing-box-config.json"));
    }
};

QTEST_GUILESS_MAIN(VpnServiceTest)
#include "test_vpn_service.moc"
