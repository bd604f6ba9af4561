// ctest-resource-lock: controller-port
// The tray menu over the real services: settings and node list on a preference file of their own, the
// VPN service with the stand-in tunnel core on 127.0.0.1:9090, the account session. Only the tray
// icon itself is the recording double.

#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QWindow>
#include <QtTest>

#include "connection_stack.h"
#include "controller_port_lock.h"
#include "core/detached_task.h"
#include "own_tunnel_cores.h"
#include "platform/app_paths.h"
#include "platform/window_control.h"
#include "recording_tray_facility.h"
#include "running_controller.h"
#include "standin_tunnel_core.h"
#include "task_runner.h"
#include "tray/tray_service.h"
#include "tunnel/process_tools.h"

using namespace std::chrono_literals;
using State = VpnConnectionState;

namespace {

ServerNode node(const QString& english, const QString& chinese, quint16 port) {
    ServerNode n;
    n.name = chinese;
    n.nameZh = chinese;
    n.nameEn = english;
    n.host = "127.0.0.1";
    n.port = port;
    n.protocol = ProxyProtocol::trojan;
    n.password = "secret";
    return n;
}

// Reads JSON from the running core's controller. The mode tests read "mode" from /configs, and the
// server tests read "now" from /proxies/proxy.
QJsonObject controllerGet(const QString& path) {
    return runningControllerGet(path);
}

// Members are built in declaration order. tray, window, control and exitCodes must come before
// service, because service's constructor takes references to them and its exit callback appends to
// exitCodes. The remaining stack members (controller, auth, settings, subscription, vpn, prefs,
// channel, env, dir, open) come from ConnectionStack.
struct Rig : ConnectionStack {
    RecordingTrayFacility tray;
    QWindow window;
    WindowControl control{&window};
    // Collects each code passed to the service's exit callback. The exit test expects exactly one
    // entry, 0.
    QList<int> exitCodes;
    TrayService service;

    // Frankfurt points at this port. Its speed probe fails, and the menu shows it as "法兰克福  超时",
    // while Tokyo on the open listener gets a time in ms.
    ClosedPort closed;
    QList<ServerNode> nodes{node("Tokyo", "东京", open.port()), node("Frankfurt", "法兰克福", closed.port())};

    explicit Rig(std::chrono::milliseconds debounce = 0ms, const QString& locale = "zh",
                 const QJsonObject& knobs = {})
        : service(controller, {auth, settings, subscription, vpn}, tray, &control, debounce,
                  [this](int code) { exitCodes << code; }) {
        // The request_log knob is always added on top of the caller's knobs. This makes the core
        // record each controller request, so requests() can later find "PATCH /configs" or "PUT
        // /proxies/proxy".
        QJsonObject all = knobs;
        all["request_log"] = env.file("requests.log");
        StandInTunnelCore::setKnobs(dir, all);
        // The locale is set before initialize(). The first menu the tray receives is then already
        // in that language, as textsAndCheckMarksFollowTheLanguage checks.
        runTask(settings.setLocale(locale));
        runTask(service.initialize());
    }

    // Looked up by object name, so the name here has to match the QTimer's object name inside
    // TrayService.
    QTimer* rebuildTimer() { return service.findChild<QTimer*>("rebuildTimer"); }
    // Waits until no rebuild is pending, so that what the tray shows is what the services hold.
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!rebuildTimer()->isActive(), 10000); }

    // If the title is not found, this returns a single "<missing title>" entry instead of failing.
    // A QCOMPARE then shows which submenu was absent rather than a bare mismatch.
    QStringList submenu(const QString& title) const {
        const TrayMenuItem* item = tray.find({title});
        return item ? RecordingTrayFacility::textsOf(item->children) : QStringList{"<missing " + title + ">"};
    }
    // Index 2 counts the separator: the items are "Show", "-", then the connect/disconnect item.
    const TrayMenuItem& toggle() const { return tray.menu.at(2); }
    QStringList requests() const { return StandInTunnelCore::requests(env.file("requests.log")); }

    // Sets the nodes and settles so the menu lists them. It then clicks the toggle by its current
    // text; with nothing selected, the connect item picks the first usable node (Tokyo). It waits
    // up to 20 s for connected, then settles again so the menu reflects the connected state.
    void connectFirst() {
        subscription.setNodes(nodes);
        settle();
        QVERIFY(tray.click({toggle().text}));
        QTRY_COMPARE_WITH_TIMEOUT(vpn.state(), State::connected, 20000);
        settle();
    }
};

}  // namespace

// The port lock is a member, so it is held from construction to destruction of the test object,
// covering every test function.
class TrayServiceTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;

private slots:
    // Waits up to 120 s for tunnel core processes of this test to be gone before anything starts.
    // If one is still running, the whole run fails with the given message.
    void initTestCase() {
        QTRY_VERIFY2_WITH_TIMEOUT(!anyTunnelCoreOfThisTest(),
                                  "a sing-box process of another program keeps running", 120000);
    }

    // Checks the menu, title, tooltip and icon of a fresh, idle tray. It then checks that a second
    // initialize() makes no new tray calls.
    void firstMenuShowsTheIdleTunnelInChinese() {
        Rig rig;
        QVERIFY(rig.service.isInitialized());
        QCOMPARE(rig.tray.title, QString());
        QCOMPARE(rig.tray.tooltip, "Tunvexa");
        QCOMPARE(rig.tray.icon, "assets/tray/icon_disconnected.png");
        QCOMPARE(rig.tray.texts(), QStringList({"显示 Tunvexa", "-", "▶ 连接 VPN", "选择服务器", "VPN 模式",
                                                "语言", "-", "退出"}));
        QVERIFY(rig.toggle().enabled);
        QCOMPARE(rig.submenu("VPN 模式"), QStringList({"✓ 智能模式", "  全局模式"}));

        // The call log is copied before the second initialize(). Equality afterwards proves the
        // repeated call reached the tray facility zero times.
        const QStringList calls = rig.tray.calls;
        runTask(rig.service.initialize());
        QCOMPARE(rig.tray.calls, calls);
    }

    // The "fr" row shows the fallback: an unknown code renders English texts, but neither language
    // item carries the check mark.
    void textsAndCheckMarksFollowTheLanguage_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("top");
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QStringList>("servers");
        const QStringList english{"Show Tunvexa", "-", "▶ Connect VPN", "Select Server", "VPN Mode",
                                  "Language",     "-", "Exit"};
        QTest::newRow("zh") << "zh" << QStringList{"显示 Tunvexa", "-",    "▶ 连接 VPN", "选择服务器",
                                                   "VPN 模式",     "语言", "-",          "退出"}
                            << QStringList{"✓ 中文", "  英文"} << QStringList{"● 测速", "-", "暂无服务器"};
        QTest::newRow("en") << "en" << english << QStringList{"  Chinese", "✓ English"}
                            << QStringList{"● Speed Test", "-", "No servers"};
        QTest::newRow("other code") << "fr" << english << QStringList{"  Chinese", "  English"}
                                    << QStringList{"● Speed Test", "-", "No servers"};
    }
    // Submenus are found by position in the top list: index 5 is the language menu and index 3 the
    // server menu. This lets the same code work for every locale row.
    void textsAndCheckMarksFollowTheLanguage() {
        QFETCH(QString, locale);
        QFETCH(QStringList, top);
        QFETCH(QStringList, languages);
        QFETCH(QStringList, servers);
        Rig rig(0ms, locale);
        QCOMPARE(rig.tray.texts(), top);
        QCOMPARE(rig.submenu(top.at(5)), languages);
        QCOMPARE(rig.submenu(top.at(3)), servers);
        // Element 2 of the server submenu is the "no servers" placeholder. It must be greyed out.
        QVERIFY(!rig.tray.find({top.at(3), servers.at(2)})->enabled);
    }

    // Clicking "  英文" must store "en" under app_locale. After one rebuild, both the top items and
    // the check mark in the language submenu must follow it.
    void languageItemsStoreTheChoice() {
        Rig rig;
        QVERIFY(rig.tray.click({"语言", "  英文"}));
        rig.settle();
        QCOMPARE(rig.prefs.getString("app_locale"), QString("en"));
        QCOMPARE(rig.tray.texts().first(), "Show Tunvexa");
        QCOMPARE(rig.submenu("Language"), QStringList({"  Chinese", "✓ English"}));
    }

    void connectItemAndTooltipByState_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("disconnected") << int(State::disconnected) << "▶ 连接 VPN"
                                      << "▶ Connect VPN"
                                      << "Tunvexa";
        QTest::newRow("connecting") << int(State::connecting) << "↻ 连接中..."
                                    << "↻ Connecting..."
                                    << "Tunvexa - Connecting...";
        QTest::newRow("connected") << int(State::connected) << "■ 断开 VPN"
                                   << "■ Disconnect VPN"
                                   << "Tunvexa - Connected";
        QTest::newRow("disconnecting") << int(State::disconnecting) << "↻ 断开中..."
                                       << "↻ Disconnecting..."
                                       << "Tunvexa - Disconnecting...";
    }
    // The toggle text depends on the current locale, so it is checked before and after switching
    // to English. _tooltip is static and takes only the state: the same English tooltip in both
    // languages.
    void connectItemAndTooltipByState() {
        QFETCH(int, state);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        QFETCH(QString, tooltip);
        Rig rig;
        QCOMPARE(rig.service._connectToggleText(State(state)), zh);
        runTask(rig.settings.setLocale("en"));
        QCOMPARE(rig.service._connectToggleText(State(state)), en);
        QCOMPARE(TrayService::_tooltip(State(state)), tooltip);
    }

    // Label format: "✓ " or two spaces, the name, then "  <n>ms" or "  超时"/"  Timeout" when a
    // latency entry exists. A protocol verdict is appended after the time when given. For example,
    // selected, 87, passed gives "✓ 东京  87ms  协议正常".
    void nodeLabels_data() {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("hasLatency");
        QTest::addColumn<int>("latency");  // -1: the probe failed
        QTest::addColumn<int>("verdict");  // -1: none, else a ProtocolVerdict
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        QTest::newRow("not probed") << false << false << 0 << -1 << "  东京"
                                    << "  Tokyo";
        QTest::newRow("selected, measured") << true << true << 87 << -1 << "✓ 东京  87ms"
                                            << "✓ Tokyo  87ms";
        QTest::newRow("failed probe") << false << true << -1 << -1 << "  东京  超时"
                                      << "  Tokyo  Timeout";
        QTest::newRow("port answers, protocol passes")
            << true << true << 87 << int(ProtocolVerdict::passed) << "✓ 东京  87ms  协议正常"
            << "✓ Tokyo  87ms  Protocol OK";
        QTest::newRow("port answers, protocol fails")
            << false << true << 87 << int(ProtocolVerdict::failed) << "  东京  87ms  协议失败"
            << "  Tokyo  87ms  Protocol failed";
        QTest::newRow("port answers, protocol times out")
            << false << true << 87 << int(ProtocolVerdict::timedOut) << "  东京  87ms  协议超时"
            << "  Tokyo  87ms  Protocol timed out";
    }
    // The same inputs are rendered twice, with the Chinese name under "zh" and the English name
    // after switching to "en". This shows only the wording, not the layout, changes with the
    // locale.
    void nodeLabels() {
        QFETCH(bool, selected);
        QFETCH(bool, hasLatency);
        QFETCH(int, latency);
        QFETCH(int, verdict);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        Rig rig;
        // A latency of -1 becomes nullopt, the failed-probe case. With hasLatency true, that
        // renders as "超时"/"Timeout" instead of a time.
        const std::optional<int> value = latency < 0 ? std::nullopt : std::optional<int>(latency);
        const auto protocol = verdict < 0 ? std::nullopt : std::optional(ProtocolVerdict(verdict));
        QCOMPARE(rig.service._buildNodeLabel("东京", selected, value, hasLatency, protocol), zh);
        runTask(rig.settings.setLocale("en"));
        QCOMPARE(rig.service._buildNodeLabel("Tokyo", selected, value, hasLatency, protocol), en);
    }

    // The connect item stays enabled without servers, but a click must not launch the core or
    // leave the disconnected state.
    void withoutServersTheConnectItemDoesNothing() {
        Rig rig;
        QVERIFY(rig.toggle().enabled);
        QVERIFY(rig.tray.click({"▶ 连接 VPN"}));
        rig.settle();
        QCOMPARE(rig.channel.launchCalls, 0);
        QCOMPARE(rig.vpn.state(), State::disconnected);
    }

    // Three nodes: Tokyo answers, Frankfurt's port is closed, and Paris never completes its
    // connect. Frankfurt is selected first so the check mark can be seen to survive the test run.
    void speedTestShowsProgressThenAllResultsInOneRebuild() {
        Rig rig;
        LoopbackListener silent(0);
        silent.fillQueue();  // its probe goes unanswered until the connect limit
        QList<ServerNode> nodes = rig.nodes;
        nodes << node("Paris", "巴黎", silent.port());
        rig.subscription.setNodes(nodes);
        // Selects from subscription.nodes(), the list the service stored, rather than from the
        // local copy.
        rig.subscription.selectNode(rig.subscription.nodes().at(1));
        rig.settle();
        QCOMPARE(rig.submenu("选择服务器"), QStringList({"● 测速", "-", "  东京", "✓ 法兰克福", "  巴黎"}));

        QVERIFY(rig.tray.click({"选择服务器", "● 测速"}));
        rig.settle();
        QCOMPARE(rig.submenu("选择服务器").first(), "↻ 测速中...");
        QVERIFY(!rig.tray.find({"选择服务器", "↻ 测速中..."})->enabled);
        // Baseline count of whole menus handed to the tray while the test is running.
        const int menus = rig.tray.menusSet;

        // Results that arrive during the test change nothing the menu shows until the test ends.
        QTRY_COMPARE_WITH_TIMEOUT(rig.subscription.latencies().size(), 2, 10000);
        rig.settle();
        // Tokyo and Frankfurt have reported but Paris has not. No menu may have been set since the
        // baseline, so partial results stay hidden.
        QCOMPARE(rig.tray.menusSet, menus);

        QTRY_VERIFY_WITH_TIMEOUT(!rig.subscription.isPinging(), 10000);
        rig.settle();
        // Once pinging ends, exactly one new menu carries every result at once.
        QCOMPARE(rig.tray.menusSet, menus + 1);
        const QStringList servers = rig.submenu("选择服务器");
        QCOMPARE(servers.first(), "● 测速");
        // Tokyo's time varies, so only the format is checked. Frankfurt (closed) and Paris
        // (silent) both end as timeouts.
        QVERIFY2(QRegularExpression("^  东京  \\d+ms$").match(servers.at(2)).hasMatch(),
                 qPrintable(servers.at(2)));
        QCOMPARE(servers.mid(3), QStringList({"✓ 法兰克福  超时", "  巴黎  超时"}));
    }

    // No node is selected beforehand. The click itself must select Tokyo, the first node, before
    // the launch happens.
    void connectItemSelectsTheFirstServerAndFollowsTheTunnel() {
        Rig rig;
        rig.subscription.setNodes(rig.nodes);
        rig.settle();
        QVERIFY(!rig.subscription.selectedNode());

        // The gate holds the launch open, so the connecting state can be inspected before the core
        // is running.
        rig.channel.launchGate = std::make_shared<Completion>();
        QVERIFY(rig.tray.click({"▶ 连接 VPN"}));
        QCOMPARE(rig.subscription.selectedNode()->nameEn, QString("Tokyo"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.channel.launchCalls, 1, 10000);
        rig.settle();
        QCOMPARE(rig.toggle().text, "↻ 连接中...");
        QVERIFY(!rig.toggle().enabled);
        QCOMPARE(rig.tray.tooltip, "Tunvexa - Connecting...");
        // While connecting, the icon is still the disconnected one; only connected switches it.
        QCOMPARE(rig.tray.icon, "assets/tray/icon_disconnected.png");

        // Releasing the gate lets the launch finish and the tunnel reach connected.
        rig.channel.launchGate->finish();
        QTRY_COMPARE_WITH_TIMEOUT(rig.vpn.state(), State::connected, 20000);
        rig.settle();
        QCOMPARE(rig.toggle().text, "■ 断开 VPN");
        QVERIFY(rig.toggle().enabled);
        QCOMPARE(rig.tray.tooltip, "Tunvexa - Connected");
        QCOMPARE(rig.tray.icon, "assets/tray/icon.png");

        QVERIFY(rig.tray.click({"■ 断开 VPN"}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.vpn.state(), State::disconnected, 20000);
        rig.settle();
        QCOMPARE(rig.toggle().text, "▶ 连接 VPN");
        QCOMPARE(rig.tray.tooltip, "Tunvexa");
        QCOMPARE(rig.tray.icon, "assets/tray/icon_disconnected.png");
    }

    // What the menu offers in each state, and that nothing it greys out can be had by a click.
    void itemsByState_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("toggle");
        QTest::addColumn<bool>("toggleEnabled");
        QTest::addColumn<QStringList>("servers");
        // serversEnabled lists the enabled flag of every server-submenu child, including the
        // speed-test item and the separator.
        QTest::addColumn<QList<bool>>("serversEnabled");
        QTest::newRow("signed out") << "signed out"
                                    << "▶ Connect VPN" << false
                                    << QStringList{"● Speed Test", "-", "No servers"}
                                    << QList<bool>{true, true, false};
        QTest::newRow("connecting") << "connecting"
                                    << "↻ Connecting..." << false
                                    << QStringList{"● Speed Test", "-", "✓ Tokyo", "  Frankfurt"}
                                    << QList<bool>{true, true, true, true};
        QTest::newRow("connected") << "connected"
                                   << "■ Disconnect VPN" << true
                                   << QStringList{"● Speed Test", "-", "✓ Tokyo", "  Frankfurt"}
                                   << QList<bool>{true, true, true, true};
        // Lisbon has no password. It is listed first with the reason, greyed out, and the toggle
        // stays enabled because other nodes are usable.
        QTest::newRow("unusable node")
            << "unusable node"
            << "▶ Connect VPN" << true
            << QStringList{"● Speed Test", "-", "  Lisbon  Unavailable: no password", "  Tokyo",
                           "  Frankfurt"}
            << QList<bool>{true, true, false, true, true};
    }
    // toggleEnabled is not fetched. QTEST at the comparison reads it straight from the data
    // column.
    void itemsByState() {
        QFETCH(QString, situation);
        QFETCH(QString, toggle);
        QFETCH(QStringList, servers);
        QFETCH(QList<bool>, serversEnabled);
        Rig rig(0ms, "en");
        QList<ServerNode> nodes = rig.nodes;
        ServerNode lisbon = node("Lisbon", "里斯本", rig.open.port());
        // Clearing the optional password makes Lisbon unusable; it is only added to the list in
        // the "unusable node" row.
        lisbon.password.reset();
        if (situation == "unusable node") nodes.prepend(lisbon);
        rig.subscription.setNodes(nodes);
        rig.settle();
        if (situation == "connecting") {
            rig.channel.launchGate = std::make_shared<Completion>();
            QVERIFY(rig.tray.click({"▶ Connect VPN"}));
            QTRY_COMPARE_WITH_TIMEOUT(rig.channel.launchCalls, 1, 10000);
        } else if (situation == "connected") {
            QVERIFY(rig.tray.click({"▶ Connect VPN"}));
            QTRY_COMPARE_WITH_TIMEOUT(rig.vpn.state(), State::connected, 20000);
        } else if (situation == "signed out") {
            // Logout happens after the nodes are set. The row expects the server list to show "No
            // servers" and the toggle greyed out afterwards.
            runTask(rig.auth.logout());
        }
        rig.settle();

        QCOMPARE(rig.toggle().text, toggle);
        QTEST(rig.toggle().enabled, "toggleEnabled");
        QCOMPARE(rig.submenu("Select Server"), servers);
        QList<bool> enabled;
        for (const TrayMenuItem& item : rig.tray.find({"Select Server"})->children) enabled << item.enabled;
        QCOMPARE(enabled, serversEnabled);

        // Baseline launch count, so each branch can check how many launches its own clicks caused.
        const int launches = rig.channel.launchCalls;
        if (situation == "signed out") {
            // The item is greyed, and the controller behind it refuses all the same.
            QVERIFY(!rig.tray.click({"▶ Connect VPN"}));
            // Calls the controller directly, bypassing the greyed item, to show that the refusal
            // does not rest on the menu alone.
            QVERIFY(!rig.controller.toggleConnection());
            QCOMPARE(rig.channel.launchCalls, launches);
            QCOMPARE(rig.vpn.state(), State::disconnected);
        } else if (situation == "unusable node") {
            // Clicking the greyed Lisbon entry must report failure. The connect click that follows
            // then selects Tokyo and launches once.
            QVERIFY(!rig.tray.click({"Select Server", servers.at(2)}));
            // Nothing selected: the connect item takes the first server the core takes, not Lisbon.
            QVERIFY(rig.tray.click({"▶ Connect VPN"}));
            QTRY_COMPARE_WITH_TIMEOUT(rig.vpn.state(), State::connected, 20000);
            QCOMPARE(rig.subscription.selectedNode()->nameEn, QString("Tokyo"));
            QCOMPARE(rig.channel.launchCalls, launches + 1);
        } else if (rig.channel.launchGate) {
            rig.channel.launchGate->finish();
            QTRY_COMPARE_WITH_TIMEOUT(rig.vpn.state(), State::connected, 20000);
        }
    }

    // While connected, the VPN service keeps emitting changed as it polls traffic. The test waits
    // for at least five such signals plus one session change, and the number of menus set must
    // stay the same.
    void trafficUpdatesAndSessionRefreshesLeaveTheMenuAlone() {
        Rig rig;
        rig.connectFirst();
        const int menus = rig.tray.menusSet;
        QSignalSpy polls(&rig.vpn, &Observable::changed);
        QTRY_VERIFY_WITH_TIMEOUT(polls.count() >= 5, 20000);
        emit rig.auth.changed();
        rig.settle();
        QCOMPARE(rig.tray.menusSet, menus);
    }

    // With a 100 ms debounce, four changes started together must produce exactly one rebuild. That
    // single menu must show all of them: English texts, global mode, and the two servers.
    void aBurstOfChangesRebuildsOnce() {
        Rig rig(100ms);
        const int menus = rig.tray.menusSet;
        // Started together, none waited for, as a screen and the menu would.
        detach(rig.settings.setLocale("en"), lcSettings(), "[Test] ");
        detach(rig.settings.setRoutingMode(ProxyMode::global), lcSettings(), "[Test] ");
        rig.subscription.setNodes(rig.nodes);
        emit rig.auth.changed();
        rig.settle();
        QCOMPARE(rig.tray.menusSet, menus + 1);
        QCOMPARE(rig.submenu("VPN Mode"), QStringList({"  Smart Mode", "✓ Global Mode"}));
        QCOMPARE(rig.submenu("Select Server").mid(2), QStringList({"  Tokyo", "  Frankfurt"}));
    }

    // Choosing a mode while disconnected writes "global" to app_routing_mode and updates the check
    // marks, without launching a core.
    void modeWhileDisconnectedOnlyStoresIt() {
        Rig rig;
        rig.subscription.setNodes(rig.nodes);
        QVERIFY(rig.tray.click({"VPN 模式", "  全局模式"}));
        rig.settle();
        QCOMPARE(rig.prefs.getString("app_routing_mode"), QString("global"));
        QCOMPARE(rig.submenu("VPN 模式"), QStringList({"  智能模式", "✓ 全局模式"}));
        QCOMPARE(rig.channel.launchCalls, 0);
    }

    void modeWhileConnectedSwitchesInPlaceOrReconnects_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("launches");
        QTest::newRow("switched in place") << ""
                                           << "  全局模式"
                                           << "global" << 1;
        QTest::newRow("the chosen mode again") << ""
                                               << "✓ 智能模式"
                                               << "smart" << 1;
        QTest::newRow("switch refused: full reconnect") << "refuse"
                                                        << "  全局模式"
                                                        << "global" << 2;
    }
    void modeWhileConnectedSwitchesInPlaceOrReconnects() {
        QFETCH(QString, behaviour);
        QFETCH(QString, item);
        QFETCH(QString, mode);
        QFETCH(int, launches);
        // The knob is passed only for the refusing row; the other rows leave the core with its
        // default behaviour.
        Rig rig(0ms, "zh", behaviour.isEmpty() ? QJsonObject{} : QJsonObject{{"mode_switch", behaviour}});
        rig.connectFirst();
        QVERIFY(rig.tray.click({"VPN 模式", item}));
        // Waits for the PATCH the click sends. The launch count then tells an in-place switch from
        // a reconnect.
        QTRY_VERIFY_WITH_TIMEOUT(rig.requests().filter("PATCH /configs").size() >= 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.channel.launchCalls, launches, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.vpn.state(), State::connected, 20000);
        // Confirms, through the core's own controller, that the running core now reports the
        // chosen mode. Then checks that the setting stored it too.
        QTRY_COMPARE_WITH_TIMEOUT(controllerGet("/configs").value("mode").toString(), mode, 20000);
        QCOMPARE(rig.settings.routingModeName(), mode);
    }

    // The attempt is not restarted: it connects in its own mode and then takes the chosen one in place.
    void modeChosenWhileConnectingIsAppliedOnceConnected() {
        Rig rig;
        rig.subscription.setNodes(rig.nodes);
        rig.settle();
        rig.channel.launchGate = std::make_shared<Completion>();
        QVERIFY(rig.tray.click({"▶ 连接 VPN"}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.channel.launchCalls, 1, 10000);
        QCOMPARE(rig.vpn.state(), State::connecting);
        QVERIFY(rig.tray.click({"VPN 模式", "  全局模式"}));
        rig.settle();
        QCOMPARE(rig.vpn.state(), State::connecting);
        rig.channel.launchGate->finish();
        QTRY_COMPARE_WITH_TIMEOUT(rig.vpn.state(), State::connected, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(controllerGet("/configs").value("mode").toString(), "global", 20000);
        QCOMPARE(rig.channel.launchCalls, 1);
        QVERIFY(rig.requests().filter("PATCH /configs").size() >= 1);
    }

    // The outbound is the tag the core's "proxy" selector should report: "node-1" for Frankfurt
    // and "node-0" for Tokyo. "refuse" forces a reconnect, giving two launches.
    void serverWhileConnectedSwitchesInPlaceOrReconnects_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<int>("launches");
        QTest::newRow("switched in place") << ""
                                           << "  法兰克福"
                                           << "node-1" << 1;
        QTest::newRow("the chosen server again") << ""
                                                 << "✓ 东京"
                                                 << "node-0" << 1;
        QTest::newRow("switch refused: full reconnect") << "refuse"
                                                        << "  法兰克福"
                                                        << "node-1" << 2;
    }
    // Same shape as the mode test, but the switch goes through "PUT /proxies/proxy", and the knob
    // is "selector_switch".
    void serverWhileConnectedSwitchesInPlaceOrReconnects() {
        QFETCH(QString, behaviour);
        QFETCH(QString, item);
        QFETCH(QString, outbound);
        QFETCH(int, launches);
        Rig rig(0ms, "zh", behaviour.isEmpty() ? QJsonObject{} : QJsonObject{{"selector_switch", behaviour}});
        rig.connectFirst();
        QVERIFY(rig.tray.click({"选择服务器", item}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.requests().filter("PUT /proxies/proxy").size() >= 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.channel.launchCalls, launches, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.vpn.state(), State::connected, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(controllerGet("/proxies/proxy").value("now").toString(), outbound, 20000);
        // The node id is taken from the last character of the outbound tag: "node-1" gives 1. This
        // holds only for single-digit ids.
        QCOMPARE(rig.subscription.selectedNode()->id, outbound.back().digitValue());
    }

    // Selecting while disconnected only moves the check mark. It stores Frankfurt's id, 1, under
    // selected_node_id, with no launch.
    void serverWhileDisconnectedOnlySelectsIt() {
        Rig rig;
        rig.subscription.setNodes(rig.nodes);
        rig.settle();
        QVERIFY(rig.tray.click({"选择服务器", "  法兰克福"}));
        rig.settle();
        QCOMPARE(rig.submenu("选择服务器").mid(2), QStringList({"  东京", "✓ 法兰克福"}));
        QCOMPARE(rig.prefs.getInt("selected_node_id"), 1);
        QCOMPARE(rig.channel.launchCalls, 0);
    }

    // A click on the icon and the "Show" item both make the window visible. A right-click pops up
    // the menu once, and the double-click after it adds no second popup.
    void iconEventsAndShowItemBringTheWindowBack() {
        Rig rig;
        QVERIFY(!rig.window.isVisible());
        rig.tray.sendEvent("click");
        QVERIFY(rig.window.isVisible());
        rig.control.hide();
        QVERIFY(rig.tray.click({"显示 Tunvexa"}));
        QVERIFY(rig.window.isVisible());
        rig.tray.sendEvent("right-click");
        QCOMPARE(rig.tray.popUps, 1);
        rig.tray.sendEvent("double-click");
        QCOMPARE(rig.tray.popUps, 1);
    }

    // The failing row makes the core ignore SIGTERM and the channel's stop call fail. Exit must
    // still end with code 0.
    void exitStopsTheTunnelRemovesTheIconAndEndsWithZero_data() {
        QTest::addColumn<bool>("shutdownFails");
        QTest::newRow("clean shutdown") << false;
        QTest::newRow("tunnel core ignores the stop and the stop call fails") << true;
    }
    // In both rows, exit must report code 0, destroy the tray icon and leave the VPN disconnected.
    // Only the clean row also checks that no tunnel core process remains.
    void exitStopsTheTunnelRemovesTheIconAndEndsWithZero() {
        QFETCH(bool, shutdownFails);
        Rig rig(0ms, "zh", shutdownFails ? QJsonObject{{"ignore_sigterm", true}} : QJsonObject{});
        rig.connectFirst();
        if (shutdownFails) rig.channel.stopFailure = "stop refused";
        QVERIFY(rig.tray.click({"退出"}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.exitCodes, QList<int>{0}, 30000);
        QVERIFY(rig.tray.destroyed);
        QCOMPARE(rig.vpn.state(), State::disconnected);
        if (!shutdownFails) QVERIFY(!anyTunnelCoreOfThisTest());
    }

    // Builds the stack by hand instead of using Rig, so failInitialize can be set before
    // TrayService is created. No window control is passed.
    void withoutASystemTrayInitializeFailsAndListensToNothing() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("preferences.ini"));
        SettingsService settings(prefs);
        SubscriptionService subscription(prefs);
        AuthService auth(prefs);
        RecordingPrivilegedChannel channel;
        VpnService vpn(channel, fastEngineOptions(), env.file("assets"));
        ConnectionController controller(auth, settings, subscription, vpn);
        RecordingTrayFacility tray;
        tray.failInitialize = true;
        TrayService service(controller, {auth, settings, subscription, vpn}, tray, nullptr, 0ms);
        // initialize() must raise, and the service must not count as initialized.
        QVERIFY(!raisedBy(service.initialize()).isEmpty());
        QVERIFY(!service.isInitialized());
        runTask(settings.setLocale("en"));
        // Runs pending events once, so that a reaction to the locale change would have reached the
        // tray. The call log must still hold only "initialize".
        QTest::qWait(0);
        QCOMPARE(tray.calls, QStringList{"initialize"});
    }
};

// Creates a GUI application object, which the QWindow inside Rig requires.
QTEST_MAIN(TrayServiceTest)
#include "test_tray_service.moc"
