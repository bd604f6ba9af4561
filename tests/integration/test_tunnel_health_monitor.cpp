// ctest-resource-lock: controller-port
// The health checks of a connected tunnel over the real services, the local privileged channel and the
// stand-in tunnel core, with the periods shortened: what the home tab and the tray's tooltip show, a
// server that fails (reported, the tunnel left running), a core frozen with SIGSTOP (restarted on the
// same server in the same mode), stalled traffic checked at once, and the setting that switches it all.
#include <signal.h>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QTcpSocket>
#include <QtTest>

#include "connection_stack.h"
#include "controller_port_lock.h"
#include "home/home_tab_state.h"
#include "l10n/app_localizations.h"
#include "own_tunnel_cores.h"
#include "recording_tray_facility.h"
#include "standin_tunnel_core.h"
#include "tagged_server.h"
#include "task_runner.h"
#include "tray/tray_service.h"
#include "tunnel/tunnel_health_monitor.h"

using namespace std::chrono_literals;
using State = VpnConnectionState;
using Verdict = HealthCheck::Verdict;

Q_DECLARE_METATYPE(Verdict)

namespace {

DesktopVpnEngineOptions engineOptions() {
    DesktopVpnEngineOptions options = fastEngineOptions();
    options.delayTestUrl = QUrl("https://health.tunvexa.example/generate_204");
    options.delayTestLimit = 3000ms;
    return options;
}

TunnelHealthMonitor::Options quickChecks() {
    TunnelHealthMonitor::Options options;
    options.period = 150ms;
    options.slowThreshold = 1000ms;
    // Far above what the stand-in takes on a loaded machine, so that only a frozen core misses it.
    options.controllerLimit = 1000ms;
    options.silentRecheckDelay = 100ms;
    return options;
}

ServerNode server(const QString& name, quint16 port) {
    ServerNode node;
    node.name = name;
    node.nameEn = name;
    node.host = "127.0.0.1";
    node.port = port;
    node.protocol = ProxyProtocol::trojan;
    node.password = "secret";
    return node;
}

// The monitor with the home tab and the tray showing what it finds; every check and every line for the
// log tab is kept.
struct Rig : ConnectionStack {
    TunnelHealthMonitor monitor;
    HomeTabState home;
    std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(QStringLiteral("en"));
    RecordingTrayFacility trayIcon;
    TrayService tray;
    QList<HealthCheck> checks;
    QStringList logLines;
    int polls = 0;

    explicit Rig(TunnelHealthMonitor::Options options = quickChecks(), const QJsonObject& knobs = {})
        : ConnectionStack(engineOptions()),
          monitor(vpn, settings, controller, options),
          tray(controller, {auth, settings, subscription, vpn, &monitor}, trayIcon, nullptr, 0ms) {
        StandInTunnelCore::setKnobs(dir, knobs);
        vpn.onLogLine = [this](const LogLine& line) { logLines << line.text; };
        QObject::connect(&monitor, &TunnelHealthMonitor::checked,
                         [this](const HealthCheck& check) { checks << check; });
        QObject::connect(&vpn, &VpnService::trafficChanged, [this] { ++polls; });
        home.setVpn(&vpn);
        home.setHealth(&monitor);
        home.setL10n(english.get());
        runTask(tray.initialize());
    }

    void connectThrough(const QList<ServerNode>& nodes, int selected = 0) {
        subscription.setNodes(nodes);
        subscription.selectNode(subscription.nodes().at(selected));
        QVERIFY(controller.toggleConnection());
        QTRY_COMPARE_WITH_TIMEOUT(vpn.state(), State::connected, 20000);
    }

    QList<Verdict> verdicts() const {
        QList<Verdict> list;
        for (const HealthCheck& check : checks) list << check.verdict;
        return list;
    }

    // Waits for `count` more traffic polls.
    void waitForPolls(int count) {
        const int until = polls + count;
        QTRY_VERIFY_WITH_TIMEOUT(polls >= until, 20000);
    }
};

}  // namespace

class TunnelHealthMonitorTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;

private slots:
    void initTestCase() {
        QTRY_VERIFY2_WITH_TIMEOUT(!anyTunnelCoreOfThisTest(),
                                  "a sing-box process of another program keeps running", 120000);
    }

    // While the core answers, every check gives the server's verdict; the home tab and the tooltip show
    // it with the delay, a change for the worse reaches the log, and the tunnel runs on whatever the
    // server does. Once disconnected nothing is shown.
    void aWorkingCoreReportsTheServer_data() {
        QTest::addColumn<int>("answerMs");
        QTest::addColumn<int>("slowMs");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("homeText");
        QTest::addColumn<QString>("tooltipText");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("quick server") << 20 << 2000 << Verdict::stable << "Stable · %1 ms"
                                      << "稳定 · %1 ms" << QString();
        QTest::newRow("slow server") << 300 << 100 << Verdict::slow << "Slow · %1 ms"
                                     << "较慢 · %1 ms"
                                     << "Health check: Tokyo is slow (%1 ms)";
        QTest::newRow("server down") << -1 << 2000 << Verdict::serverFailing << "Not responding"
                                     << "无响应"
                                     << "Health check: no request got through Tokyo; the tunnel core "
                                        "answers, so it keeps running";
    }
    void aWorkingCoreReportsTheServer() {
        QFETCH(int, answerMs);
        QFETCH(int, slowMs);
        QFETCH(Verdict, verdict);
        QFETCH(QString, homeText);
        QFETCH(QString, tooltipText);
        QFETCH(QString, logLine);
        TaggedServer answering("Tokyo", std::chrono::milliseconds(std::max(answerMs, 0)));
        ClosedPort closed;
        TunnelHealthMonitor::Options options = quickChecks();
        options.slowThreshold = std::chrono::milliseconds(slowMs);
        Rig rig(options);
        rig.connectThrough({server("Tokyo", answerMs >= 0 ? answering.port() : closed.port())});

        QTRY_VERIFY_WITH_TIMEOUT(rig.checks.size() >= 3, 20000);
        QCOMPARE(rig.verdicts().mid(0, 3), QList<Verdict>(3, verdict));
        const HealthCheck last = *rig.monitor.lastCheck();
        QCOMPARE(last.serverName, QString("Tokyo"));
        QCOMPARE(last.delayMs.has_value(), verdict != Verdict::serverFailing);
        // The texts with the delay of the check they describe, where they show one.
        const auto withDelay = [](const QString& text, const HealthCheck& check) {
            return text.contains("%1") ? text.arg(*check.delayMs) : text;
        };
        QTRY_COMPARE(rig.home.healthText(), withDelay(homeText, last));
        QCOMPARE(rig.home.healthWarning(), verdict != Verdict::stable);
        QTRY_COMPARE(rig.trayIcon.tooltip, "Tunvexa - Connected\n" + withDelay(tooltipText, last));
        // Told once, not at every check.
        const QStringList told =
            logLine.isEmpty() ? QStringList{} : QStringList{withDelay(logLine, rig.checks.first())};
        QCOMPARE(rig.logLines.filter("Health check:"), told);
        QCOMPARE(rig.channel.launchCalls, 1);
        QCOMPARE(rig.vpn.state(), State::connected);

        runTask(rig.vpn.stop());
        QVERIFY(!rig.monitor.lastCheck());
        QCOMPARE(rig.home.healthText(), QString());
        QTRY_COMPARE(rig.trayIcon.tooltip, QString("Tunvexa"));
    }

    // A core stopped with SIGSTOP keeps its controller's port open but never answers: the next check
    // finds it silent, the one after confirms it, and the tunnel is started again on the same server in
    // the same mode, the frozen core ended.
    void aFrozenCoreIsRestartedAfterTwoSilentChecks() {
        TaggedServer first("Tokyo", 10ms);
        TaggedServer second("Osaka", 10ms);
        bool stopped = false;
        Rig rig;
        runTask(rig.settings.setRoutingMode(ProxyMode::global));
        rig.connectThrough({server("Tokyo", first.port()), server("Osaka", second.port())}, 1);
        // Frozen right after a check, so that the next one is the first to meet it.
        const qint64 frozen = rig.channel.launched.last();
        QObject::connect(&rig.monitor, &TunnelHealthMonitor::checked, &rig.monitor, [&stopped, &rig, frozen] {
            if (std::exchange(stopped, true)) return;
            ::kill(static_cast<pid_t>(frozen), SIGSTOP);
            rig.checks.clear();
        });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 20000);

        QTRY_COMPARE_WITH_TIMEOUT(rig.channel.launchCalls, 2, 20000);
        QCOMPARE(rig.verdicts(), QList<Verdict>(2, Verdict::coreSilent));
        QCOMPARE(rig.logLines.filter("did not answer"),
                 QStringList({"Health check: the tunnel core did not answer within 1000 ms",
                              "Health check: the tunnel core did not answer within 1000 ms",
                              "The tunnel core did not answer two health checks: restarting it"}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.vpn.state(), State::connected, 20000);
        QCOMPARE(rig.vpn.serverName(), QString("Osaka"));
        QCOMPARE(rig.vpn.smartMode(), false);
        QVERIFY(rig.channel.launched.last() != frozen);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(static_cast<pid_t>(frozen), 0) != 0, 10000);
        // The new core is checked at once, and passes.
        QTRY_COMPARE_WITH_TIMEOUT(rig.verdicts().value(2), Verdict::stable, 20000);
        QCOMPARE(rig.channel.launchCalls, 2);
    }

    // Connections open and totals standing still for a few polls call a check long before the period
    // is up; without open connections still totals are only an idle tunnel.
    void stalledTrafficIsCheckedAtOnce_data() {
        QTest::addColumn<bool>("connectionOpen");
        QTest::addColumn<int>("checks");
        QTest::newRow("a connection open") << true << 2;
        QTest::newRow("idle") << false << 1;
    }
    void stalledTrafficIsCheckedAtOnce() {
        QFETCH(bool, connectionOpen);
        QFETCH(int, checks);
        TaggedServer answering("Tokyo", 10ms);
        TunnelHealthMonitor::Options options = quickChecks();
        options.period = 1h;
        QTemporaryDir entry;
        const QString entryFile = entry.filePath("tunnel-entry");
        Rig rig(options, {{"traffic", QJsonArray{QJsonArray{1000, 5000}}}, {"tunnel_entry_file", entryFile}});
        rig.connectThrough({server("Tokyo", answering.port())});
        QTRY_COMPARE_WITH_TIMEOUT(rig.checks.size(), 1, 20000);

        QTcpSocket socket;
        if (connectionOpen) {
            QFile port(entryFile);
            QVERIFY(port.open(QIODevice::ReadOnly));
            socket.connectToHost(QHostAddress::LocalHost, quint16(port.readAll().toUInt()));
            QTRY_COMPARE_WITH_TIMEOUT(rig.vpn.status().connectionCount, 1, 20000);
        }
        rig.waitForPolls(options.stalledPolls * 4);
        QTRY_COMPARE_WITH_TIMEOUT(rig.checks.size(), checks, 20000);
        rig.waitForPolls(options.stalledPolls * 2);
        QCOMPARE(rig.checks.size(), checks);
    }

    // Off, nothing is checked or shown; switched on while connected, a check runs at once; switched off
    // again, the shown health goes.
    void theSettingSwitchesTheChecks() {
        TaggedServer answering("Tokyo", 10ms);
        Rig rig;
        runTask(rig.settings.setCheckHealth(false));
        rig.connectThrough({server("Tokyo", answering.port())});
        rig.waitForPolls(10);
        QVERIFY(rig.checks.isEmpty());
        QCOMPARE(rig.home.healthText(), QString());
        QCOMPARE(rig.trayIcon.tooltip, QString("Tunvexa - Connected"));

        runTask(rig.settings.setCheckHealth(true));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.checks.isEmpty(), 20000);
        QVERIFY(rig.home.healthText().startsWith("Stable · "));

        runTask(rig.settings.setCheckHealth(false));
        QCOMPARE(rig.home.healthText(), QString());
        QCOMPARE(rig.trayIcon.tooltip, QString("Tunvexa - Connected"));
        const qsizetype made = rig.checks.size();
        rig.waitForPolls(10);
        QCOMPARE(rig.checks.size(), made);
    }
};

QTEST_GUILESS_MAIN(TunnelHealthMonitorTest)
#include "test_tunnel_health_monitor.moc"
