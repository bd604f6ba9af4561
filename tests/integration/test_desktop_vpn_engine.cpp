// ctest-resource-lock: controller-port
// The engine against the stand-in tunnel core: real processes through the local privileged channel,
// real HTTP to the controller on 127.0.0.1:9090. Periods are shortened; waits are for events.
#include <signal.h>
#include <sys/stat.h>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QtTest>

#include "console_capture.h"
#include "controller_port_lock.h"
#include "core/deliverable_settings.h"
#include "fast_engine_options.h"
#include "own_tunnel_cores.h"
#include "platform/app_paths.h"
#include "recording_privileged_channel.h"
#include "running_controller.h"
#include "standin_tunnel_core.h"
#include "test_environment.h"
#include "tunnel/engine/desktop_vpn_engine.h"
#include "tunnel/engine/stop_request_file.h"
#include "tunnel/process_tools.h"

using namespace std::chrono_literals;
using State = VpnConnectionState;

namespace {

// One engine with its environment, its channel and what it reported.
struct Rig {
    // Gives file paths under a test-local location; requestLogPath() places the core's request
    // record there.
    TestEnvironment env;
    QString dir = appSupportDirectory();
    // Declared before engine, so it is built before the engine that holds it and destroyed after
    // it.
    RecordingPrivilegedChannel channel;
    // Receives the channel and the options, so every launch and stop the engine makes is recorded
    // on channel.
    DesktopVpnEngine engine;
    // Every statusChanged emission in arrival order; states() and the tests read it, and some
    // tests clear it to look only at later statuses.
    QList<VpnStatus> statuses;
    QStringList logLines;
    ConsoleCapture console;

    // Installs the core into the application-support directory and writes its knobs before any
    // test starts the engine; an empty knobs object gives the default behaviour, with only the
    // request log set.
    explicit Rig(const QJsonObject& knobs = {}, DesktopVpnEngineOptions options = fastEngineOptions())
        : engine(channel, options) {
        StandInTunnelCore::installInto(dir);
        QJsonObject all = knobs;
        // Added to whatever the test passed, so every rig records the controller requests that
        // requests() later reads.
        all["request_log"] = requestLogPath();
        StandInTunnelCore::setKnobs(dir, all);
        QObject::connect(&engine, &DesktopVpnEngine::statusChanged,
                         [this](const VpnStatus& s) { statuses << s; });
        engine.onLogLine = [this](const QString& line) { logLines << line; };
    }

    // Waits for pending clean-up before shutdown, then warns if the channel's endLaunched()
    // reports false, without failing the test.
    ~Rig() {
        QCoro::waitFor(engine.waitForCleanup());
        QCoro::waitFor(engine.shutdown());
        if (!channel.endLaunched()) qWarning("a stand-in process outlived its test");
    }

    QString requestLogPath() const { return env.file("requests.log"); }
    // Parsed from the request log, in the order the core received the requests, such as "GET
    // /connections" or "DELETE /connections".
    QStringList requests() const { return StandInTunnelCore::requests(requestLogPath()); }

    // Waits for start() to return, then polls up to 20 s until the newest status reads connected,
    // because the connected status can arrive after start() returns.
    void startConnected(const QString& config = StandInTunnelCore::configText()) {
        QCoro::waitFor(engine.start(config));
        QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty() && statuses.last().state == State::connected, 20000);
    }

    // Lets queued status deliveries arrive.
    void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    QList<State> states() const {
        QList<State> result;
        for (const auto& s : statuses) result << s.state;
        return result;
    }

    // True when any captured console line contains text as a substring, so the check still passes
    // if the line carries a prefix or extra text.
    bool consoleHas(const QString& text) const {
        const QStringList& lines = console.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); });
    }
};

// Queries the controller that is running now on its fixed local port, so it works only while a rig
// is connected.
QJsonObject getJson(const QString& path) {
    return runningControllerGet(path);
}

}  // namespace

class DesktopVpnEngineTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;

private slots:
    // Fails every case at once if the core executable is missing, and sets maskDomain to
    // "mask.example", which controllerLogLinesArriveMasked expects in place of server host names.
    void initTestCase() {
        QVERIFY2(QFileInfo(StandInTunnelCore::executable()).isExecutable(), "stand-in not built");
        DeliverableSettings settings = DeliverableSettings::current();
        settings.maskDomain = "mask.example";
        DeliverableSettings::replace(settings);
    }

    void connectsAndDisconnects_data() {
        QTest::addColumn<bool>("obeysStopFile");
        QTest::newRow("tunnel core ignores the stop request") << false;
        QTest::newRow("tunnel core obeys the stop request") << true;
    }
    void connectsAndDisconnects() {
        QFETCH(bool, obeysStopFile);
        Rig rig;
        // The obeying row adds stop_file to the knobs and passes request_log again beside it, so
        // requests are still recorded.
        if (obeysStopFile)
            StandInTunnelCore::setKnobs(
                rig.dir, {{"stop_file", stopRequestFilePath()}, {"request_log", rig.requestLogPath()}});
        // Clears any earlier request so that the "stop" read at the end comes from this run;
        // cache.db is created empty so the test can check that the start removes it.
        QFile::remove(stopRequestFilePath());
        QFile cache(rig.dir + "/cache.db");
        QVERIFY(cache.open(QIODevice::WriteOnly));
        cache.close();
        rig.engine.serverName = "Hong Kong 1";

        rig.startConnected();
        QCOMPARE(rig.states(), (QList<State>{State::connecting, State::connected}));
        QCOMPARE(rig.statuses.last().serverName, QString("Hong Kong 1"));
        QCOMPARE(rig.channel.launched.size(), 1);
        const QString configPath = rig.dir + "/sing-box-config.json";
        QCOMPARE(rig.channel.lastLaunch.workDir, rig.dir);
        QCOMPARE(rig.channel.lastLaunch.outputPath, rig.dir + "/sing-box.log");
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(configPath).constData(), &info), 0);
        // Only the owner may read or write the written document: mode 0600.
        QCOMPARE(info.st_mode & 0777, 0600u);  // it holds the servers' credentials
        QFile written(configPath);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The file on disk must be byte for byte the document handed to the launch call.
        QCOMPARE(QString::fromUtf8(written.readAll()), rig.channel.lastLaunch.document);
        QVERIFY(!QFile::exists(rig.dir + "/cache.db"));
        QVERIFY(rig.consoleHas(
            QString("[Desktop] sing-box started as root, PID=%1").arg(rig.channel.launched[0])));
        QVERIFY(rig.consoleHas("[Desktop] VPN connected"));

        // The stop signals the process at once (and still writes the request for cores that read it);
        // the state reads disconnected when the process has gone.
        QElapsedTimer stopping;
        stopping.start();
        QCoro::waitFor(rig.engine.stop());
        qInfo("stop took %lld ms", static_cast<long long>(stopping.elapsed()));
        // The process is gone as soon as stop() returns, in both rows, since the stop signals it
        // rather than waiting for the stop file to be read.
        QVERIFY(!QFileInfo::exists(QString("/proc/%1").arg(rig.channel.launched[0])));
        rig.settle();
        QCOMPARE(rig.statuses.last().state, State::disconnected);
        // A disconnected status carries a connected duration of zero.
        QCOMPARE(rig.statuses.last().connectedDuration, std::chrono::milliseconds(0));
        QVERIFY(!QFile::exists(configPath));
        // The stop closes the controller's connections before the process ends, so the core has
        // logged this request.
        QVERIFY(rig.requests().contains("DELETE /connections"));
        QCOMPARE(rig.channel.stopCalls, 1);
        QVERIFY(!rig.consoleHas("Stop file failed"));
        QFile stopFile(stopRequestFilePath());
        QVERIFY(stopFile.open(QIODevice::ReadOnly));
        // Both rows expect the stop request to be written, including the row where the core
        // ignores it.
        QCOMPARE(stopFile.readAll(), QByteArray("stop"));
        // The core's own words are kept in the application-support directory.
        QFile output(rig.dir + "/sing-box.log");
        QVERIFY(output.open(QIODevice::ReadOnly));
        QVERIFY(output.readAll().contains("sing-box started"));
    }

    void stopDuringStartEndsWithOneDisconnectedStatus_data() {
        QTest::addColumn<bool>("duringControllerWait");
        QTest::newRow("during the release check") << false;
        QTest::newRow("during the controller wait") << true;
    }
    void stopDuringStartEndsWithOneDisconnectedStatus() {
        QFETCH(bool, duringControllerWait);
        // never_ready keeps the controller from answering, so the start is still in progress when
        // the stop arrives.
        Rig rig(QJsonObject{{"never_ready", true}});
        auto start = rig.engine.start(StandInTunnelCore::configText());
        // In the controller-wait row, the test waits until the process is launched before
        // stopping; the other row stops at once, during the release check, before any launch call.
        if (duringControllerWait) QTRY_COMPARE_WITH_TIMEOUT(rig.channel.launched.size(), 1, 20000);
        QCoro::waitFor(rig.engine.stop());
        QCoro::waitFor(start);
        rig.settle();

        QCOMPARE(rig.states(), (QList<State>{State::connecting, State::disconnected}));
        // The release-check row must never reach the launch, and the other row launches exactly
        // once.
        QCOMPARE(rig.channel.launchCalls, duringControllerWait ? 1 : 0);
        QCoro::waitFor(rig.engine.waitForCleanup());
        QVERIFY(!anyTunnelCoreOfThisTest());
        // A stop during a start is not a failure, so nothing reaches the user log.
        QVERIFY(rig.logLines.isEmpty());
    }

    void secondStartReplacesTheRunningProcess() {
        Rig rig;
        rig.startConnected();
        const qint64 first = rig.channel.launched.at(0);
        // Cleared so that the states of the second start alone are compared.
        rig.statuses.clear();

        QCoro::waitFor(rig.engine.start(StandInTunnelCore::configText()));
        QTRY_COMPARE_WITH_TIMEOUT(rig.states(), (QList<State>{State::connecting, State::connected}), 20000);
        QCOMPARE(rig.channel.launched.size(), 2);
        QVERIFY(rig.channel.launched.at(1) != first);
        // The first process is gone and the second one runs, so a second start stops the first
        // core before launching.
        QVERIFY(!QCoro::waitFor(ProcessTools::isRunning(first)));
        QVERIFY(QCoro::waitFor(ProcessTools::isRunning(rig.channel.launched.at(1))));
        // The previous run's output has moved to sing-box.log.1 and ends with the first core's
        // closing line.
        QFile previous(rig.dir + "/sing-box.log.1");  // the last run's output is kept beside this one's
        QVERIFY(previous.open(QIODevice::ReadOnly));
        QVERIFY(previous.readAll().contains("sing-box closed"));
    }

    void failedLaunchEndsDisconnected_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("expectedLog");
        // A launch answer of 0 counts as a failed launch and gives one log line; a failing call
        // first logs its own error text, so the row has two lines.
        QTest::newRow("answers 0") << "" << QStringList{"Failed to launch sing-box"};
        QTest::newRow("call fails") << "helper unreachable"
                                    << QStringList{"Launch error: helper unreachable",
                                                   "Failed to launch sing-box"};
    }
    void failedLaunchEndsDisconnected() {
        QFETCH(QString, failure);
        QFETCH(QStringList, expectedLog);
        Rig rig;
        if (failure.isEmpty())
            rig.channel.launchAnswer = 0;
        else
            rig.channel.launchFailure = failure;
        QCoro::waitFor(rig.engine.start(StandInTunnelCore::configText()));
        rig.settle();
        QCOMPARE(rig.logLines, expectedLog);
        // The state list must begin with connecting and end with disconnected, and must never pass
        // through connected; how many statuses lie between is left open.
        QVERIFY(rig.states().startsWith(State::connecting));
        QVERIFY(!rig.states().contains(State::connected));
        QCOMPARE(rig.statuses.last().state, State::disconnected);
        QVERIFY(!anyTunnelCoreOfThisTest());
    }

    // A stop the backend turns down (the helper's "the tunnel was started by another user") reaches the
    // log with the backend's reason, as a failed launch's does.
    void refusedStopShowsItsReason() {
        Rig rig;
        rig.startConnected();
        const QString refusal =
            "Not allowed to change this computer's network: the tunnel was started by another user";
        rig.channel.stopFailure = refusal;
        QCoro::waitFor(rig.engine.stop());
        // Exactly one line begins with "Stop error: ", and it carries the channel's refusal text
        // unchanged.
        QCOMPARE(rig.logLines.filter("Stop error: "), QStringList{"Stop error: " + refusal});
        QVERIFY(rig.consoleHas("[Desktop] Error stopping sing-box: " + refusal));
        // The state still ends disconnected even though the channel refused the stop.
        QCOMPARE(rig.statuses.last().state, State::disconnected);
    }

    void missingExecutableEndsDisconnected() {
        Rig rig;
        // With the executable removed, the start ends before any launch call, so launchCalls stays
        // 0.
        QFile::remove(rig.dir + "/sing-box");
        QCoro::waitFor(rig.engine.start(StandInTunnelCore::configText()));
        rig.settle();
        QCOMPARE(rig.logLines, QStringList{"sing-box binary not found"});
        QCOMPARE(rig.states(), (QList<State>{State::connecting, State::disconnected}));
        QCOMPARE(rig.channel.launchCalls, 0);
    }

    void controllerReadyOnTheThirdAttempt() {
        DesktopVpnEngineOptions options = fastEngineOptions();
        // With these settings, checks come at 0, 40, 120 and 280 ms, then every 200 ms: 480, 680
        // and so on.
        options.readinessFirstDelay = 40ms;
        options.readinessInterval = 200ms;
        // ready_after 2 makes the core turn down its first two answered probes, so the earliest
        // success is the third check, at 120 ms.
        Rig rig(QJsonObject{{"ready_after", 2}}, options);
        rig.startConnected();
        // The first check comes at once, the next after 40, 80, 160 and then 200 ms each. The first
        // probes may come before the stand-in listens at all on a busy machine: the third answered probe
        // is the first 200, at the third check or a later one.
        const QStringList ready = rig.console.lines().filter("[Desktop] Clash API ready after ");
        QCOMPARE(ready.size(), 1);
        // For a line that ends "after 280ms", section gives "280ms" and chopped(2) gives "280".
        const int waited = ready[0].section("after ", 1).chopped(2).toInt();
        // Lists the allowed waits: 120, 280, then 480, 680 and onward in steps of 200 ms until a
        // value of at least 15000 is reached; an earlier probe that goes unanswered moves success
        // to a later entry in this list.
        QList<int> laterChecks{120, 280};
        while (laterChecks.last() < 15'000) laterChecks << laterChecks.last() + 200;
        QVERIFY2(laterChecks.contains(waited), qPrintable(ready[0]));
        // The first GET /connections request has no extra text, and at least three were sent.
        QCOMPARE(rig.requests().filter("GET /connections").first(), QString("GET /connections"));
        QVERIFY(rig.requests().filter("GET /connections").size() >= 3);
    }

    void controllerNeverReadyIsStoppedAndKilled_data() {
        QTest::addColumn<bool>("ignoresTermination");
        QTest::newRow("obeys SIGTERM") << false;
        QTest::newRow("ignores SIGTERM") << true;
    }
    void controllerNeverReadyIsStoppedAndKilled() {
        QFETCH(bool, ignoresTermination);
        DesktopVpnEngineOptions options = fastEngineOptions();
        // Five attempts with the fast options make the wait end in a fraction of a second; the
        // console reports it as "0.1s".
        options.readinessAttempts = 5;
        // The SIGTERM-ignoring row checks that a core which does not end on SIGTERM is still
        // killed: no process of this test survives.
        Rig rig(QJsonObject{{"never_ready", true}, {"ignore_sigterm", ignoresTermination}}, options);
        QCoro::waitFor(rig.engine.start(StandInTunnelCore::configText()));
        rig.settle();
        QVERIFY(rig.consoleHas("[Desktop] Clash API not ready after 0.1s"));
        QCOMPARE(rig.logLines, QStringList{"sing-box failed to start"});
        QCOMPARE(rig.states(), (QList<State>{State::connecting, State::disconnected}));
        // Readiness that never comes ends with one stop through the channel, and the written
        // document is deleted.
        QCOMPARE(rig.channel.stopCalls, 1);
        QVERIFY(!anyTunnelCoreOfThisTest());
        QVERIFY(!QFile::exists(rig.dir + "/sing-box-config.json"));
    }

    // The kernel tells the engine at once (no poll involved), and the routing the core may have left
    // is cleared through the channel, with a line in the log.
    void coreKilledWhileConnected() {
        DesktopVpnEngineOptions options = fastEngineOptions();
        // A one-hour poll period rules out the periodic poll, so the disconnected status can only
        // come from process-exit monitoring.
        options.pollPeriod = std::chrono::hours(1);
        Rig rig({}, options);
        rig.startConnected();
        ::kill(static_cast<pid_t>(rig.channel.launched.at(0)), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses.last().state, State::disconnected, 20000);
        QVERIFY(rig.console.contains("[Desktop] sing-box process died (monitor)"));
        QCOMPARE(rig.statuses.last().connectedDuration, std::chrono::milliseconds(0));
        QTRY_VERIFY_WITH_TIMEOUT(rig.logLines.contains("No routing rules left by sing-box"), 20000);
        // After the death, the channel's routing clean-up runs exactly once, and its result
        // reaches the user log.
        QCOMPARE(rig.channel.cleanUps, 1);
        QVERIFY(!QFile::exists(rig.dir + "/sing-box-config.json"));
    }

    // A core that fails to start: its FATAL line reaches the log and the error names its reason.
    void startFailureGivesTheCoresReason() {
        Rig rig;
        QJsonObject config = QJsonDocument::fromJson(StandInTunnelCore::configText().toUtf8()).object();
        QJsonArray outbounds = config["outbounds"].toArray();
        // Changes the third outbound: a 2022 method needs a base64 key, and '*' is at byte 3 of
        // "not*base64" (counting from 0), which the expected reason names.
        QJsonObject shadowsocks = outbounds[2].toObject();
        shadowsocks["method"] = "2022-blake3-aes-128-gcm";
        shadowsocks["password"] = "not*base64";
        outbounds[2] = shadowsocks;
        config["outbounds"] = outbounds;
        QCoro::waitFor(rig.engine.start(QJsonDocument(config).toJson(QJsonDocument::Compact)));
        rig.settle();
        const QString reason =
            "create service: parse outbound[2]: decode key: illegal base64 data at input byte 3";
        // The core's FATAL line is passed to the log first, then the failure message with the same
        // reason after a colon.
        QCOMPARE(rig.logLines, (QStringList{"FATAL " + reason, "sing-box failed to start: " + reason}));
        QCOMPARE(rig.states(), (QList<State>{State::connecting, State::disconnected}));
        QVERIFY(!QFile::exists(rig.dir + "/sing-box-config.json"));
    }

    // The core's own "version" decides the tun stack and the opt-in variables, or refuses the release.
    void coreReleaseIsChecked_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QJsonArray>("tags");
        QTest::addColumn<QString>("stack");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("refusal");
        // Both tag sets include with_clash_api; only the first adds with_gvisor, so the 1.10 rows
        // compare the same release with and without it.
        const QJsonArray gvisor{"with_gvisor", "with_clash_api"}, plain{"with_clash_api", "with_utls"};
        // The system stack on builds with gvisor too (the fixture's document asks for gvisor): there a
        // request through a server that is down would hang instead of failing.
        QTest::newRow("1.10 with gvisor") << "1.10.7" << gvisor << "system" << QStringList{} << "";
        QTest::newRow("1.10 without gvisor") << "1.10.7" << plain << "system" << QStringList{} << "";
        // Of the accepted releases, only 1.11 adds an environment variable to the launch.
        QTest::newRow("1.11") << "1.11.4" << gvisor << "system"
                              << QStringList{"ENABLE_DEPRECATED_TUN_ADDRESS_X=true"} << "";
        // An empty stack here only fills the column; the 1.13 row returns before the stack is
        // compared.
        QTest::newRow("1.13") << "1.13.0" << gvisor << "" << QStringList{}
                              << "Start failed: sing-box 1.13.0 no longer reads the tunnel configuration "
                                 "(releases 1.8 to 1.12 can run it)";
    }
    void coreReleaseIsChecked() {
        QFETCH(QString, version);
        QFETCH(QJsonArray, tags);
        QFETCH(QString, stack);
        QFETCH(QStringList, environment);
        QFETCH(QString, refusal);
        Rig rig({{"version", version}, {"tags", tags}});
        // The refused release is rejected before any launch: one log line and connecting then
        // disconnected.
        if (!refusal.isEmpty()) {
            QCoro::waitFor(rig.engine.start(StandInTunnelCore::configText()));
            rig.settle();
            QCOMPARE(rig.logLines, QStringList{refusal});
            QCOMPARE(rig.channel.launchCalls, 0);
            QCOMPARE(rig.states(), (QList<State>{State::connecting, State::disconnected}));
            return;
        }
        rig.startConnected();
        QCOMPARE(rig.channel.lastLaunch.environment, environment);
        const QJsonObject tun =
            QJsonDocument::fromJson(rig.channel.lastLaunch.document.toUtf8())["inbounds"][0].toObject();
        QCOMPARE(tun["stack"].toString(), stack);
    }

    // Quitting while a start is under way leaves no process and no document, and no late "connected".
    void shutdownDuringALaunchLeavesNothing_data() {
        QTest::addColumn<bool>("launchUnanswered");
        QTest::newRow("the launch has not answered") << true;
        QTest::newRow("the core starts slowly") << false;
    }
    void shutdownDuringALaunchLeavesNothing() {
        QFETCH(bool, launchUnanswered);
        // start_delay slows the core so the controller is not ready during the shutdown in the
        // second row.
        Rig rig({{"start_delay", 30}});
        // The gate holds the channel's launch answer; a single-shot timer releases it 50 ms later,
        // while shutdown() is already waiting.
        if (launchUnanswered) rig.channel.launchGate = std::make_shared<Completion>();
        auto start = rig.engine.start(StandInTunnelCore::configText());
        QTRY_COMPARE_WITH_TIMEOUT(rig.channel.launchCalls, 1, 20000);
        if (launchUnanswered)
            QTimer::singleShot(50ms, [gate = rig.channel.launchGate] { gate->finish(); });
        else
            QTRY_COMPARE_WITH_TIMEOUT(rig.channel.launched.size(), 1, 20000);
        QCoro::waitFor(rig.engine.shutdown());
        // Even when the launch answers after the shutdown began, the process it started is ended,
        // and the written document is deleted.
        QCOMPARE(rig.channel.launched.size(), 1);
        QVERIFY(!QFileInfo::exists(QString("/proc/%1").arg(rig.channel.launched[0])));
        QVERIFY(!QFile::exists(rig.dir + "/sing-box-config.json"));
        // The start that was under way finishes after the shutdown without ever reporting
        // connected.
        QCoro::waitFor(start);
        rig.settle();
        QVERIFY(!rig.consoleHas("VPN connected"));
        QVERIFY(!rig.states().contains(State::connected));
    }

    void trafficSnapshotsCarrySpeedsBetweenPolls() {
        // 100 plus 2^31, which is 2147483748.
        const qint64 big = 100 + (qint64(1) << 31);
        // Each pair is an upload and download total the controller reports at one poll; from 5000
        // to 100 the upload total drops, and from 100 to 2147483748 it rises by 2^31.
        const QJsonArray script{QJsonArray{0, 0}, QJsonArray{1000, 2000}, QJsonArray{5000, 3000},
                                QJsonArray{100, 100}, QJsonArray{big, 105}};
        Rig rig(QJsonObject{{"traffic", script}});
        rig.engine.serverName = "Node";
        rig.startConnected();
        const auto polls = [&] {
            QList<VpnStatus> result;
            for (const auto& s : rig.statuses)
                if (s.uploadTotal || s.downloadTotal) result << s;
            return result;
        };
        QTRY_VERIFY_WITH_TIMEOUT(polls().size() >= 5, 20000);

        const QList<VpnStatus> seen = polls();
        // The first snapshot kept reports zero speeds.
        QCOMPARE(seen[0].uploadSpeed, qint64(0));
        QCOMPARE(seen[0].downloadSpeed, qint64(0));
        bool sawDrop = false, sawClamp = false;
        for (qsizetype i = 1; i < seen.size(); ++i) {
            const auto expected = [](qint64 now, qint64 before) {
                // A speed is the rise in total since the previous snapshot, limited to 0 through
                // 1073741824 (2^30); for example, a fall from 5000 to 100 gives 0, and a rise of
                // 2^31 gives 1073741824.
                return std::clamp(now - before, qint64(0), qint64(1073741824));
            };
            QCOMPARE(seen[i].uploadSpeed, expected(seen[i].uploadTotal, seen[i - 1].uploadTotal));
            QCOMPARE(seen[i].downloadSpeed, expected(seen[i].downloadTotal, seen[i - 1].downloadTotal));
            sawDrop |= seen[i].uploadTotal < seen[i - 1].uploadTotal;
            sawClamp |= seen[i].uploadSpeed == 1073741824;
            QCOMPARE(seen[i].state, State::connected);
            QCOMPARE(seen[i].serverName, QString("Node"));
        }
        // Both edge cases must occur among the snapshots, so the clamping at 0 and at 2^30 are
        // each checked.
        QVERIFY(sawDrop);
        QVERIFY(sawClamp);
    }

    void controllerLogLinesArriveMasked() {
        // Five scripted entries give four log lines: the empty payload gives none, and the raw
        // entry, which is not JSON, is still passed on.
        const QJsonArray script{
            QJsonObject{{"payload", "outbound/vless[node-0]: connection to hk1.edge.example:443 failed"}},
            QJsonObject{{"payload", "dns: exchanged hk1.edge.example"}},
            QJsonObject{{"payload", ""}},
            QJsonObject{{"raw", "plain text from 203.0.113.45:8388"}},
            QJsonObject{{"payload", "trojan jp.example:80 up"}},
        };
        Rig rig(QJsonObject{{"log_script", script}});
        rig.startConnected();
        QTRY_VERIFY_WITH_TIMEOUT(rig.logLines.size() >= 4, 20000);
        // Host names become hosts under mask.example, as set in initTestCase; "jp.example" becomes
        // "mask.example"; and the ports are changed as shown.
        QCOMPARE(rig.logLines.mid(0, 4),
                 (QStringList{
                     "outbound/vless[node-0]: connection to hk1.mask.example:43 failed",
                     "dns: exchanged hk1.mask.example",
                     "plain text from 203.0.mask.example:88",
                     "trojan mask.example:80 up",
                 }));
    }

    void modeSwitch_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("ruleMode");
        QTest::addColumn<bool>("switched");
        QTest::addColumn<QString>("lastLog");
        // An empty behaviour leaves out the mode_switch knob, so the core accepts the switch.
        QTest::newRow("verified") << ""
                                  << "global" << true << "Mode switched to global (verified)";
        // The controller reads the mode back as written in the document ("Global"), yet the switch
        // counts as verified, so the comparison ignores case.
        QTest::newRow("read back in other case") << ""
                                                 << "Global" << true << "Mode switched to global (verified)";
        QTest::newRow("unverifiable")
            << "ignore"
            << "global" << false << "Mode verify failed: expected global, got smart";
        QTest::newRow("refused") << "refuse"
                                 << "global" << false << "Mode switch failed (HTTP 500)";
    }
    void modeSwitch() {
        QFETCH(QString, behaviour);
        QFETCH(QString, ruleMode);
        QFETCH(bool, switched);
        QFETCH(QString, lastLog);
        QJsonObject knobs;
        if (!behaviour.isEmpty()) knobs["mode_switch"] = behaviour;
        Rig rig(knobs);
        QString config = StandInTunnelCore::configText();
        // Rewrites the clash_mode value in the document text, which must contain it in exactly
        // this compact form for the replacement to apply.
        config.replace("\"clash_mode\":\"global\"", "\"clash_mode\":\"" + ruleMode + "\"");
        rig.startConnected(config);

        QCOMPARE(QCoro::waitFor(rig.engine.switchClashMode("global")), switched);
        QCOMPARE(rig.logLines.filter("Mode ").last(), lastLog);
        // A switch that fails is tried once more after a 20 ms delay, so a failing row sends two
        // PATCH requests and logs one retry.
        const int attempts = switched ? 1 : 2;
        QCOMPARE(rig.requests().filter("PATCH /configs").size(), attempts);
        QCOMPARE(rig.console.lines().filter("[Desktop] switchClashMode retry after 20ms delay").size(),
                 attempts - 1);
        // After a successful switch, the controller reports the mode in the case the document
        // used.
        if (switched) QCOMPARE(getJson("/configs").value("mode").toString(), ruleMode);
    }

    void modeSwitchWhileDisconnectedSendsNothing() {
        Rig rig;
        // With no core running, both switches return false and send no request at all.
        QVERIFY(!QCoro::waitFor(rig.engine.switchClashMode("global")));
        QVERIFY(!QCoro::waitFor(rig.engine.switchOutbound("node-1")));
        QVERIFY(rig.requests().isEmpty());
    }

    void selectorSwitch_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<bool>("switched");
        QTest::newRow("member") << "node-2" << false << true;
        QTest::newRow("not a member") << "node-9" << false << false;
        QTest::newRow("member, refused") << "node-2" << true << false;
    }
    void selectorSwitch() {
        QFETCH(QString, tag);
        QFETCH(bool, refuse);
        QFETCH(bool, switched);
        // The refuse knob makes the core turn down the selector change even for a tag that is a
        // member.
        Rig rig(refuse ? QJsonObject{{"selector_switch", "refuse"}} : QJsonObject{});
        rig.startConnected();
        QCOMPARE(QCoro::waitFor(rig.engine.switchOutbound(tag)), switched);
        // The selector named proxy keeps node-0 unless the switch succeeded.
        QCOMPARE(getJson("/proxies/proxy").value("now").toString(), switched ? tag : QString("node-0"));
    }

    void shutdownWaitsBoundedForPendingCleanup() {
        DesktopVpnEngineOptions options = fastEngineOptions();
        // Bounds how long shutdown() waits for a stop still in progress; here the stop is held, so
        // shutdown returns once the 200 ms limit has passed.
        options.shutdownCleanupLimit = 200ms;
        Rig rig({}, options);
        rig.startConnected();
        rig.channel.stopGate = std::make_shared<Completion>();
        auto stopping = rig.engine.stop();
        // Counts the statuses that the stop has already queued, so the check after shutdown sees
        // whether any came later.
        const int statusesAfterStop = [&] {
            rig.settle();
            return int(rig.statuses.size());
        }();

        QCoro::waitFor(rig.engine.shutdown());
        rig.settle();
        QCOMPARE(rig.channel.stopsDone, 0);  // the clean-up is still held
        // Once shutdown has returned, the engine emits no further status, even though its stop is
        // still pending.
        QCOMPARE(rig.statuses.size(), statusesAfterStop);

        // Releasing the gate lets the held stop finish; it completes once, and no core is left
        // running.
        rig.channel.stopGate->finish();
        QCoro::waitFor(stopping);
        QCOMPARE(rig.channel.stopsDone, 1);
        QVERIFY(!anyTunnelCoreOfThisTest());
    }

    void disposeAsksTheProcessToStopAndFallsSilent() {
        Rig rig;
        rig.startConnected();
        QFile::remove(stopRequestFilePath());
        // dispose() writes the stop request, and it mutes the engine: a later stop() adds no
        // status.
        rig.engine.dispose();
        QVERIFY(QFile::exists(stopRequestFilePath()));
        rig.settle();
        const qsizetype seen = rig.statuses.size();
        QCoro::waitFor(rig.engine.stop());
        rig.settle();
        QCOMPARE(rig.statuses.size(), seen);
    }

    void overtakenLaunchIsStoppedWhenItAnswers_data() {
        QTest::addColumn<bool>("overtakenByStart");
        QTest::newRow("by stop") << false;
        QTest::newRow("by a second start") << true;
    }
    void overtakenLaunchIsStoppedWhenItAnswers() {
        QFETCH(bool, overtakenByStart);
        Rig rig;
        rig.channel.launchGate = std::make_shared<Completion>();
        // The held gate keeps the first launch from answering, so the second start or the stop
        // overtakes it.
        auto first = rig.engine.start(StandInTunnelCore::configText());
        QTRY_COMPARE_WITH_TIMEOUT(rig.channel.launchCalls, 1, 20000);

        if (overtakenByStart) {
            auto second = rig.engine.start(StandInTunnelCore::configText());
            rig.channel.launchGate->finish();
            QCoro::waitFor(first);
            QCoro::waitFor(second);
            QTRY_COMPARE_WITH_TIMEOUT(rig.statuses.last().state, State::connected, 20000);
            QCOMPARE(rig.channel.launched.size(), 2);
            // The first launch's process is stopped when its answer arrives, and only the second
            // start's process is left running.
            QVERIFY(!QCoro::waitFor(ProcessTools::isRunning(rig.channel.launched.at(0))));
            QVERIFY(QCoro::waitFor(ProcessTools::isRunning(rig.channel.launched.at(1))));
        } else {
            auto stopping = rig.engine.stop();
            rig.channel.launchGate->finish();
            QCoro::waitFor(first);
            QCoro::waitFor(stopping);
            rig.settle();
            // The process that the first launch started after the stop is stopped, and the state
            // sequence shows no connected.
            QCOMPARE(rig.states(), (QList<State>{State::connecting, State::disconnected}));
            QCOMPARE(rig.channel.launched.size(), 1);
            QVERIFY(rig.consoleHas(QString("[Desktop] Stopping sing-box launched after the stop, PID=%1")
                                       .arg(rig.channel.launched.at(0))));
            QVERIFY(!anyTunnelCoreOfThisTest());
        }
    }

    void startAfterStopWaitsForTheCleanup() {
        Rig rig;
        rig.startConnected();
        rig.channel.stopGate = std::make_shared<Completion>();
        auto stopping = rig.engine.stop();
        // The restart is issued while the stop's clean-up is held at the gate, and it must wait
        // for that clean-up.
        auto restart = rig.engine.start(StandInTunnelCore::configText());
        QTRY_COMPARE_WITH_TIMEOUT(rig.channel.stopCalls, 1, 20000);
        QCOMPARE(rig.channel.launchCalls, 1);  // no launch before the clean-up has finished
        rig.channel.stopGate->finish();
        QCoro::waitFor(stopping);
        QCoro::waitFor(restart);
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses.last().state, State::connected, 20000);
        // The second launch comes only after the gate is released and the stop has finished.
        QCOMPARE(rig.channel.launchCalls, 2);
    }
};

QTEST_GUILESS_MAIN(DesktopVpnEngineTest)
#include "test_desktop_vpn_engine.moc"
