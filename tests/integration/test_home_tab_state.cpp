// ctest-resource-lock: controller-port
// The home tab's connect button and server choice driving the real node list and VPN service, with the
// local privileged channel and the stand-in tunnel core on 127.0.0.1:9090.

#include <QCoro/QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "account/auth_service.h"
#include "controller_port_lock.h"
#include "fast_engine_options.h"
#include "home/home_tab_state.h"
#include "l10n/app_localizations_delegate.h"
#include "nodes/subscription_service.h"
#include "own_tunnel_cores.h"
#include "platform/app_paths.h"
#include "recording_privileged_channel.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
#include "signed_in_account.h"
#include "standin_tunnel_core.h"
#include "task_runner.h"
#include "test_environment.h"
#include "tunnel/connection_controller.h"
#include "tunnel/process_tools.h"
#include "tunnel/vpn_service.h"

using namespace std::chrono_literals;
using State = VpnConnectionState;

namespace {

// Builds a trojan node on port 443 from an English name. Both name fields carry that name, and the
// host is the name lowercased with its spaces removed, e.g. "Hong Kong" gives
// "hongkong.edge.example".
ServerNode node(const QString& english) {
    ServerNode n;
    n.name = english;
    n.nameEn = english;
    n.host = english.toLower().remove(' ') + ".edge.example";
    n.port = 443;
    n.protocol = ProxyProtocol::trojan;
    n.password = "secret";
    return n;
}

// QVERIFY returns from this void helper when the open fails. The test records the failure but the
// caller carries on, with nothing written.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The home tab over real services, with the stand-in tunnel core where the engine looks for it.
struct Home {
    // Fields initialise in declaration order: dir, assets and prefs come before the services built
    // on them, and channel and vpn must exist before controller takes them.
    TestEnvironment env;
    QString dir = appSupportDirectory();
    QString assets = env.file("assets");
    PreferenceStore prefs{env.file("prefs.ini")};
    SettingsService settings{prefs};
    SubscriptionService subscription{prefs};
    RecordingPrivilegedChannel channel;
    // The VPN service gets the assets directory that the constructor fills with the two rule-set
    // files.
    VpnService vpn{channel, fastEngineOptions(), assets};
    AuthService auth{prefs};
    ConnectionController controller{auth, settings, subscription, vpn};
    HomeTabState tab;
    SignedInAccount account;

    // The rule sets, the core link and the request-log knob are in place before
    // settings.initialize and sign-in. A failed sign-in is fatal because every test here needs a
    // session.
    Home() {
        QDir().mkpath(assets);
        write(assets + "/geoip-cn.srs", QByteArray("SRS\x01", 4) + "geoip");
        write(assets + "/geosite-cn.srs", QByteArray("SRS\x01", 4) + "geosite");
        // The engine finds the core as a symbolic link named sing-box in the app support
        // directory, pointing at StandInTunnelCore's executable.
        QFile::link(StandInTunnelCore::executable(), dir + "/sing-box");
        // The request_log knob names the file that requests() reads back, which the hot-switch
        // test searches for its PUT call.
        StandInTunnelCore::setKnobs(dir, {{"request_log", env.file("requests.log")}});
        runTask(settings.initialize());
        tab.setSubscription(&subscription);
        tab.setVpn(&vpn);
        tab.setController(&controller);
        if (!account.signIn(auth))
            qFatal("The session did not sign in: %s", qPrintable(account.errorString()));
    }

    // Shutdown is awaited before the members are destroyed. When channel.endLaunched() returns
    // false, only a warning is logged and the test still passes.
    ~Home() {
        QCoro::waitFor(vpn.shutdown());
        if (!channel.endLaunched()) qWarning("a stand-in process outlived its test");
    }

    QStringList requests() const { return StandInTunnelCore::requests(env.file("requests.log")); }

    // One press, then a wait of up to 20 s for the connected state. Nodes must be set first, or
    // the press only asks for a server.
    void connected() {
        tab.handleVpnToggle();
        QTRY_COMPARE_WITH_TIMEOUT(vpn.state(), State::connected, 20000);
    }
};

}  // namespace

// portLock_ is a member, so the lock is held for the whole test object and covers every slot in
// turn.
class HomeTabStateTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock_;

private slots:
    // Waits up to two minutes for sing-box processes that belong to another program to end,
    // because later checks such as !anyTunnelCoreOfThisTest() and launch counts assume none are
    // running.
    void initTestCase() {
        QTRY_VERIFY2_WITH_TIMEOUT(!anyTunnelCoreOfThisTest(),
                                  "a sing-box process of another program keeps running", 120000);
    }

    // With no nodes, the press is expected only to emit serverNeeded once: no change signal from
    // the VPN service, no state change and no launch call.
    void noNodesAsksForAServerAndChangesNothing() {
        Home home;
        QSignalSpy needed(&home.tab, &HomeTabState::serverNeeded);
        QSignalSpy changes(&home.vpn, &Observable::changed);
        home.tab.handleVpnToggle();
        QCOMPARE(needed.count(), 1);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(home.vpn.state(), State::disconnected);
        QCOMPARE(home.channel.launchCalls, 0);
    }

    // With nodes present but none selected, connecting is expected to select id 0, the first node,
    // and launch once. The second press disconnects, and the upload figure then reads zero.
    void connectSelectsTheFirstNodeWhenNoneIsSelected() {
        Home home;
        home.subscription.setNodes({node("Hong Kong"), node("Tokyo")});
        home.subscription.selectNode(std::nullopt);
        home.connected();
        QVERIFY(home.subscription.selectedNode());
        QCOMPARE(home.subscription.selectedNode()->id, 0);
        QCOMPARE(home.vpn.serverName(), "Hong Kong");
        QCOMPARE(home.tab.connectionState(), ConnectionState::Connected);
        QVERIFY(home.tab.isConnected());
        QCOMPARE(home.channel.launchCalls, 1);

        // Pressed again while connected: disconnects.
        home.tab.handleVpnToggle();
        QTRY_COMPARE_WITH_TIMEOUT(home.vpn.state(), State::disconnected, 20000);
        QVERIFY(!home.tab.isConnected());
        QCOMPARE(home.tab.uploadText(), "0.00 mb/s");
    }

    // The selected node at index 1 is used rather than the first one.
    void connectUsesTheSelectedNode() {
        Home home;
        home.subscription.setNodes({node("Hong Kong"), node("Tokyo")});
        home.subscription.selectNode(home.subscription.nodes().at(1));
        home.connected();
        QCOMPARE(home.vpn.serverName(), "Tokyo");
    }

    // launchGate holds the launch open, so the second press arrives while the state is still
    // connecting. The gate is released only after that press, and the late launch is expected to
    // be ended at once.
    void pressWhileConnectingStopsTheAttempt() {
        Home home;
        home.subscription.setNodes({node("Hong Kong")});
        home.channel.launchGate = std::make_shared<Completion>();
        home.tab.handleVpnToggle();
        QTRY_COMPARE_WITH_TIMEOUT(home.channel.launchCalls, 1, 20000);
        QCOMPARE(home.vpn.state(), State::connecting);
        home.tab.handleVpnToggle();
        home.channel.launchGate->finish();
        QTRY_COMPARE_WITH_TIMEOUT(home.vpn.state(), State::disconnected, 20000);
        // The launch held back above still goes ahead; the engine ends that tunnel core at once.
        QTRY_COMPARE_WITH_TIMEOUT(home.channel.launched.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!anyTunnelCoreOfThisTest(), 20000);
        QCOMPARE(home.vpn.state(), State::disconnected);
    }

    // Both rows share the launch failure reason, and only the localised prefix differs, so the
    // expected text is prefix plus reason.
    void failedConnectSaysWhyUntilTheNextAttempt_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        const QString reason = "The tunnel core is not installed: /usr/libexec/tunvexa/sing-box (not found)";
        QTest::newRow("en") << "en"
                            << "Could not connect: " + reason;
        QTest::newRow("zh") << "zh" << QString::fromUtf8("连接失败：") + reason;
    }
    // onLogLine is set before the first press so the reason can also be found in the log lines.
    // Resetting launchFailure lets the second attempt connect. failureText must already be empty
    // right after that press, before the connect completes, and still empty once connected.
    void failedConnectSaysWhyUntilTheNextAttempt() {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        Home home;
        const auto texts = AppLocalizationsDelegate::load(locale);
        home.tab.setL10n(texts.get());
        QStringList logLines;
        home.vpn.onLogLine = [&](const LogLine& line) { logLines << line.text; };
        home.subscription.setNodes({node("Hong Kong")});
        home.channel.launchFailure =
            "The tunnel core is not installed: /usr/libexec/tunvexa/sing-box (not found)";
        QSignalSpy failureChanges(&home.tab, &HomeTabState::failureChanged);

        home.tab.handleVpnToggle();
        QTRY_COMPARE_WITH_TIMEOUT(home.tab.failureText(), expected, 20000);
        QCOMPARE(home.vpn.state(), State::disconnected);
        QVERIFY(failureChanges.count() > 0);
        // The logs tab keeps its lines.
        QVERIFY(!logLines.filter("The tunnel core is not installed").isEmpty());

        // The next attempt clears it at once, and it stays clear once that attempt has connected.
        home.channel.launchFailure.reset();
        home.tab.handleVpnToggle();
        QCOMPARE(home.tab.failureText(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(home.vpn.state(), State::connected, 20000);
        QCOMPARE(home.tab.failureText(), QString());
    }

    // The same gated launch as in pressWhileConnectingStopsTheAttempt, but with localisations set,
    // so a failure text would be visible. A stop by the user is expected to leave failureText
    // empty.
    void attemptStoppedByTheUserIsNoFailure() {
        Home home;
        const auto texts = AppLocalizationsDelegate::load("en");
        home.tab.setL10n(texts.get());
        home.subscription.setNodes({node("Hong Kong")});
        home.channel.launchGate = std::make_shared<Completion>();
        home.tab.handleVpnToggle();
        QTRY_COMPARE_WITH_TIMEOUT(home.channel.launchCalls, 1, 20000);
        home.tab.handleVpnToggle();
        home.channel.launchGate->finish();
        QTRY_COMPARE_WITH_TIMEOUT(home.vpn.state(), State::disconnected, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!anyTunnelCoreOfThisTest(), 20000);
        QCOMPARE(home.tab.failureText(), QString());
    }

    // The traffic poll wakes the figures it changes and nothing else of the tab.
    void trafficPollNotifiesOnlyTheTrafficFigures() {
        // The spies are attached only after connected(), so the signals from connecting are not
        // counted. The test waits for three traffic signals, during which no other tab signal may
        // fire.
        Home home;
        home.subscription.setNodes({node("Hong Kong")});
        home.connected();
        QSignalSpy traffic(&home.tab, &HomeTabState::trafficChanged);
        QSignalSpy connection(&home.tab, &HomeTabState::connectionChanged);
        QSignalSpy failure(&home.tab, &HomeTabState::failureChanged);
        QSignalSpy account(&home.tab, &HomeTabState::accountChanged);
        QSignalSpy selection(&home.tab, &HomeTabState::selectionChanged);
        QTRY_VERIFY_WITH_TIMEOUT(traffic.count() >= 3, 20000);
        QCOMPARE(connection.count() + failure.count() + account.count() + selection.count(), 0);
    }

    // chooseNode on the controller while disconnected is expected to move the selection in both
    // the subscription and the tab to id 1, without any launch.
    void serverChosenWhileDisconnectedOnlyChangesTheSelection() {
        Home home;
        home.subscription.setNodes({node("Hong Kong"), node("Tokyo")});
        home.subscription.selectNode(home.subscription.nodes().at(0));
        QCoro::waitFor(home.controller.chooseNode(home.subscription.nodes().at(1)));
        QCOMPARE(home.subscription.selectedNode()->id, 1);
        QCOMPARE(home.tab.selectedNodeId(), 1);
        QCOMPARE(home.vpn.state(), State::disconnected);
        QCOMPARE(home.channel.launchCalls, 0);
    }

    // While connected, choosing id 2 is expected to switch through the core's controller: exactly
    // one PUT to /proxies/proxy, still one launch, and the state stays connected.
    void serverChosenWhileConnectedSwitchesWithoutRestart() {
        Home home;
        home.subscription.setNodes({node("Hong Kong"), node("Tokyo"), node("Singapore")});
        home.subscription.selectNode(home.subscription.nodes().at(0));
        home.connected();
        home.tab.chooseNode(2);
        QCOMPARE(home.subscription.selectedNode()->id, 2);
        QTRY_COMPARE_WITH_TIMEOUT(home.vpn.serverName(), QString("Singapore"), 20000);
        QCOMPARE(home.requests().filter("PUT /proxies/proxy").size(), 1);
        QCOMPARE(home.channel.launchCalls, 1);
        QCOMPARE(home.vpn.state(), State::connected);
    }

    // Frankfurt is added after the tunnel started, so the switch cannot go through the running
    // selector. The test expects a full restart on Frankfurt, which makes two launches.
    void failedHotSwitchRestartsOnTheChosenServer() {
        Home home;
        home.subscription.setNodes({node("Hong Kong"), node("Tokyo")});
        home.subscription.selectNode(home.subscription.nodes().at(0));
        home.connected();
        // A server that arrived after the tunnel started is not in its selector.
        home.subscription.setNodes({node("Hong Kong"), node("Tokyo"), node("Frankfurt")});
        QCoro::waitFor(home.controller.chooseNode(home.subscription.nodes().at(2)));
        QTRY_COMPARE_WITH_TIMEOUT(home.vpn.state(), State::connected, 20000);
        QCOMPARE(home.vpn.serverName(), "Frankfurt");
        QCOMPARE(home.channel.launchCalls, 2);
    }

    // Id 7 matches no node, so the selection stays empty.
    void unknownChosenIdDoesNothing() {
        Home home;
        home.subscription.setNodes({node("Hong Kong")});
        home.subscription.selectNode(std::nullopt);
        home.tab.chooseNode(7);
        QVERIFY(!home.subscription.selectedNode());
    }
};

QTEST_GUILESS_MAIN(HomeTabStateTest)
#include "test_home_tab_state.moc"
