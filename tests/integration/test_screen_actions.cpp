// ctest-resource-lock: controller-port
// What the settings tab and the package sheet do to a real tunnel: the mode change with its hot switch
// and restart fallback, and the package switch that stops and waits for the tunnel core first. The VPN
// service runs the stand-in tunnel core through the local privileged channel on 127.0.0.1:9090; the
// session signs in against the test account server.
#include <signal.h>

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QtTest>

#include "account/app_config.h"
#include "account/auth_service.h"
#include "account_server_process.h"
#include "controller_port_lock.h"
#include "core/detached_task.h"
#include "fast_engine_options.h"
#include "nodes/subscription_service.h"
#include "own_tunnel_cores.h"
#include "packages/package_sheet_model.h"
#include "platform/app_paths.h"
#include "recording_privileged_channel.h"
#include "running_controller.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
#include "standin_tunnel_core.h"
#include "task_runner.h"
#include "test_environment.h"
#include "tunnel/connection_controller.h"
#include "tunnel/process_tools.h"
#include "tunnel/vpn_service.h"

using json = nlohmann::json;
using State = VpnConnectionState;

namespace {

// Builds one package entry of the login response. Traffic, usage and due date are the same for
// every call, so two packages differ only in uuid and name.
json package(const char* uuid, const char* name) {
    return {
        {"uuid", uuid}, {"package", name}, {"traffic", 1000}, {"usage", 10}, {"nextDueDate", "2030-01-31"}};
}

// Script for the account server: one account whose login returns two packages, uuid-a first, and a
// node document with Tokyo on port 20001 and Paris on 20002, both on loopback over trojan.
// switchingPackagesWhileConnectedStopsTheTunnelFirst relies on this order: uuid-a is selected
// after sign-in, and switching to uuid-b lists the same two nodes.
json scenario() {
    json node = {{"server", "127.0.0.1"}, {"server_port", 20001}, {"protocol", "trojan"}};
    // Both nodes start as copies of node, so Paris differs from Tokyo only in its name and port.
    json tokyo = node, paris = node;
    tokyo["name_en"] = "Tokyo";
    paris["name_en"] = "Paris";
    paris["server_port"] = 20002;
    return {{"accounts",
             {{{"email", "two@tunvexa.example"},
               {"password", "pw"},
               {"response",
                {{"result", "success"},
                 {"email", "two@tunvexa.example"},
                 {"package", {package("uuid-a", "Standard"), package("uuid-b", "Premium")}}}}}}},
            {"node_document", {{"nodes", {tokyo, paris}}}}};
}

// The mode the running tunnel core routes in, as its controller reports it.
QString runningMode() {
    // Takes the "mode" field of the controller's /configs answer as text, so it can be compared
    // with the mode names the settings service stores.
    return runningControllerGet("/configs").value("mode").toString();
}

bool tunnelCoreRunning() {
    return anyTunnelCoreOfThisTest();
}

// The services of one signed-in client, with the stand-in as its tunnel core.
struct Client {
    // Members are built in declaration order and destroyed in reverse. env and prefs therefore
    // exist before the services that read prefs, and vpn exists before controller, which holds it.
    TestEnvironment env;
    PreferenceStore prefs{env.file("prefs.ini")};
    SettingsService settings{prefs};
    SubscriptionService subscription{prefs};
    AuthService auth{prefs};
    RecordingPrivilegedChannel channel;
    // vpn launches through the recording channel. The tests read its launchCalls count, and the
    // destructor uses its launched pids.
    VpnService vpn{channel, fastEngineOptions()};
    ConnectionController controller{auth, settings, subscription, vpn};

    // The tunnel core is installed into the app support directory, and its knobs are written
    // there, before any service can start it. A knob such as mode_switch changes how the running
    // core answers a hot mode switch.
    explicit Client(const QJsonObject& knobs = {}) {
        StandInTunnelCore::installInto(appSupportDirectory());
        StandInTunnelCore::setKnobs(appSupportDirectory(), knobs);
        // Logout awaits the VPN stop. logoutEndsTheConnectionBeforeForgettingTheAccount expects
        // the tunnel to be disconnecting or down by the time AuthService::changed fires.
        auth.onLogout = [this]() -> QCoro::Task<void> { co_await vpn.stop(); };
    }

    // Teardown shuts the service down, then SIGKILLs every pid the channel launched, then waits up
    // to 20 s for no tunnel core of this test to remain. This keeps a leftover from holding the
    // controller port for the next test. A survivor only produces a warning; the test does not
    // fail.
    ~Client() {
        runTask(vpn.shutdown());
        for (qint64 pid : channel.launched) ::kill(static_cast<pid_t>(pid), SIGKILL);
        if (!QTest::qWaitFor([] { return !tunnelCoreRunning(); }, 20000))
            qWarning("a stand-in process outlived its test");
    }

    void signIn() {
        // QVERIFY returns from the function it is written in, so a failed login ends signIn only
        // and records the failure; the calling slot goes on.
        QVERIFY(runTask(auth.login("two@tunvexa.example", "pw")));
        // The login result supplies the node list. scenario() gives two nodes, so first() selects
        // Tokyo.
        subscription.setNodes(auth.nodes());
        subscription.selectNode(subscription.nodes().first());
    }

    void connect(bool smart = true) {
        // The start runs detached, and the macro polls the state for up to 20 s. smart picks the
        // routing mode the tunnel starts in.
        detach(vpn.start(*subscription.selectedNode(), subscription.nodes(), smart), lcTunnel(), "[Test] ");
        QTRY_COMPARE_WITH_TIMEOUT(vpn.state(), State::connected, 20000);
    }
};

}  // namespace

// Each slot builds its own Client, so preferences, services and the tunnel core are fresh per
// test. The account server and the port lock last for the whole run.
class ScreenActionsTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock_;
    // Started once in initTestCase. AppConfig then points every Client's login at its origin.
    AccountServerProcess server_;

private slots:
    void initTestCase() {
        // Waits up to two minutes for tunnel cores started by earlier tests to exit before the
        // account server starts.
        QTRY_VERIFY2_WITH_TIMEOUT(!tunnelCoreRunning(), "a sing-box process of another program keeps running",
                                  120000);
        QVERIFY2(server_.start(scenario()), qPrintable(server_.errorString()));
        AppConfig::setApiBaseUrl(server_.origin());
    }

    void modeChange_data() {
        // Row columns, in order: whether the tunnel is up, the mode_switch knob, whether a node
        // stays selected, the mode chosen, the launches expected in total, and the mode the
        // controller reports afterwards.
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("hotSwitch");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("launches");
        QTest::addColumn<QString>("running");
        QTest::newRow("disconnected: only stored") << false << "" << true << "global" << 0 << "";
        QTest::newRow("connected: switched in place") << true << "" << true << "global" << 1 << "global";
        QTest::newRow("connected: the same mode again") << true << "" << true << "smart" << 1 << "smart";
        // "refuse" makes the core refuse the in-place switch. The controller then restarts with
        // the selected node: the first launch plus one restart gives 2, and the new core reports
        // global.
        QTest::newRow("connected: refused, restarted in the new mode")
            << true << "refuse" << true << "global" << 2 << "global";
        // Without a selected node there is nothing to restart with. Launches stay at 1, and the
        // old core keeps routing in smart.
        QTest::newRow("connected: refused, no server to restart with")
            << true << "refuse" << false << "global" << 1 << "smart";
    }
    void modeChange() {
        QFETCH(bool, connected);
        QFETCH(QString, hotSwitch);
        QFETCH(bool, selected);
        QFETCH(QString, chosen);
        QFETCH(int, launches);
        QFETCH(QString, running);
        // An empty hotSwitch writes no knobs, so the core keeps its default answer to a mode
        // switch.
        Client client(hotSwitch.isEmpty() ? QJsonObject{} : QJsonObject{{"mode_switch", hotSwitch}});
        client.signIn();
        if (connected) client.connect(true);
        // The selection is cleared after connecting, so the tunnel stays up while a restart has no
        // node to start from.
        if (!selected) client.subscription.selectNode(std::nullopt);

        runTask(client.controller.changeMode(chosen == "smart" ? ProxyMode::smart : ProxyMode::global));
        // In every row the setting and the stored preference take the chosen mode, even when the
        // running tunnel stays in the old one.
        QTRY_COMPARE_WITH_TIMEOUT(client.settings.routingModeName(), chosen, 10000);
        QCOMPARE(client.prefs.getString("app_routing_mode").value_or(QString()), chosen);
        // Waits through a possible restart before launches are counted.
        if (connected) QTRY_COMPARE_WITH_TIMEOUT(client.vpn.state(), State::connected, 20000);
        QCOMPARE(client.channel.launchCalls, launches);
        if (connected) QCOMPARE(runningMode(), running);
        if (!connected) QCOMPARE(client.vpn.state(), State::disconnected);
    }

    // A mode chosen while the attempt connects is kept until it is up, then switched in place: one launch,
    // the tunnel in the chosen mode. Choosing the attempt's own mode again cancels the change.
    void modeChangeWhileConnectingIsAppliedOnceConnected_data() {
        // Each entry becomes one changeMode call, applied in list order while the launch is held.
        QTest::addColumn<QList<int>>("choices");  // 1 smart, 0 global, in the order chosen
        QTest::addColumn<QString>("running");
        QTest::newRow("global chosen") << QList<int>{0} << "global";
        QTest::newRow("global, then smart again") << QList<int>{0, 1} << "smart";
        QTest::newRow("smart, then global") << QList<int>{1, 0} << "global";
    }
    void modeChangeWhileConnectingIsAppliedOnceConnected() {
        QFETCH(QList<int>, choices);
        QFETCH(QString, running);
        Client client;
        client.signIn();
        // The gate holds the channel's launch until finish(), so the service stays in connecting
        // while modes are chosen.
        client.channel.launchGate = std::make_shared<Completion>();
        detach(client.vpn.start(*client.subscription.selectedNode(), client.subscription.nodes(), true),
               lcTunnel(), "[Test] ");
        QCOMPARE(client.vpn.state(), State::connecting);
        // Each change completes without waiting for the connection; the state check below shows
        // none of them started a launch.
        for (const int smart : choices)
            runTask(client.controller.changeMode(smart ? ProxyMode::smart : ProxyMode::global));
        QCOMPARE(client.vpn.state(), State::connecting);
        client.channel.launchGate->finish();
        QTRY_COMPARE_WITH_TIMEOUT(client.vpn.state(), State::connected, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(runningMode(), running, 20000);
        // A single launch shows the last choice was applied to the running core in place, with no
        // restart.
        QCOMPARE(client.channel.launchCalls, 1);
        QCOMPARE(client.settings.routingModeName(), running);
        // The service's own smartMode flag can lag behind the controller's report, so it is polled
        // rather than compared once.
        QTRY_COMPARE_WITH_TIMEOUT(client.vpn.smartMode(), running == "smart", 20000);
    }

    void switchingPackagesWhileConnectedStopsTheTunnelFirst() {
        Client client;
        client.signIn();
        // The first package in the login response is the selected one after sign-in.
        QCOMPARE(client.auth.selectedPackage()->uuid, QString("uuid-a"));
        // Paris is selected before connecting, so a selection reset to the first node is visible
        // afterwards.
        client.subscription.selectNode(client.subscription.nodes().at(1));
        client.connect();
        PackageSheetModel sheet;
        // A frozen sheet keeps the rows it had when opened. The last check, after the package
        // changes, shows row 0 still marked as selected.
        sheet.setFrozen(true);
        sheet.setAuth(&client.auth);
        PackageSwitch packageSwitch;
        // PackageSwitch reaches the controller through this dynamic property.
        packageSwitch.setProperty("controller", QVariant::fromValue(&client.controller));

        // The selected package's row only closes the sheet: the tunnel stays up.
        QVERIFY(sheet.isSelectedRow(0));
        // switchTo returns false for the selected package's row and starts no switch.
        QVERIFY(!packageSwitch.switchTo(&sheet, 0));
        QCOMPARE(client.vpn.state(), State::connected);

        // Another package: the tunnel core is gone before the session and the node list change.
        QList<bool> runningAtChange;
        // Each AuthService::changed records whether a tunnel core runs at that moment. Expecting
        // exactly {false} means one change, made after the core had ended.
        QObject::connect(&client.auth, &AuthService::changed,
                         [&] { runningAtChange << tunnelCoreRunning(); });
        QVERIFY(packageSwitch.switchTo(&sheet, 1));
        QTRY_COMPARE_WITH_TIMEOUT(client.auth.selectedPackage()->uuid, QString("uuid-b"), 20000);
        QCOMPARE(runningAtChange, QList<bool>{false});
        QCOMPARE(client.vpn.state(), State::disconnected);
        QCOMPARE(client.prefs.getString("selected_package_uuid").value_or(QString()), QString("uuid-b"));
        QStringList listed;
        for (const ServerNode& node : client.subscription.nodes()) listed << node.displayName("en");
        QCOMPARE(listed, (QStringList{"Tokyo", "Paris"}));
        // The new package's own records, credentials included (ids are the list's).
        for (qsizetype i = 0; i < listed.size(); ++i)
            QVERIFY(client.subscription.nodes().at(i).toJson() ==
                    client.auth.selectedPackage()->nodes.at(i).toJson());
        // The selection moved from Paris back to the first node, id 0.
        QCOMPARE(client.subscription.selectedNode()->id, 0);
        // Still the single launch from connect(): switching packages stops the tunnel and does not
        // reconnect.
        QCOMPARE(client.channel.launchCalls, 1);
        // The sheet keeps the picture it opened with.
        QVERIFY(sheet.isSelectedRow(0));
    }

    void packageWithoutNodesLeavesNothingSelected() {
        Client client;
        client.signIn();
        // A copy of the selected package with a new uuid and no nodes. It is switched to directly,
        // without the sheet.
        VpnPackage empty = *client.auth.selectedPackage();
        empty.uuid = "uuid-empty";
        empty.nodes.clear();
        runTask(client.controller.switchPackage(empty));
        QVERIFY(client.subscription.nodes().isEmpty());
        QVERIFY(!client.subscription.selectedNode());
        // Besides the empty list and selection, no node id remains stored in the preferences.
        QVERIFY(!client.prefs.getInt("selected_node_id"));
        // The client never connected, and the switch launched nothing either.
        QCOMPARE(client.channel.launchCalls, 0);
    }

    void logoutEndsTheConnectionBeforeForgettingTheAccount() {
        Client client;
        client.signIn();
        client.connect();
        QList<State> stateAtChange;
        // Records the VPN state at each account change, to see where the stop stood when the
        // account was forgotten.
        QObject::connect(&client.auth, &AuthService::changed, [&] { stateAtChange << client.vpn.state(); });
        // startLogout returns before logout completes; the wait below polls for the account to be
        // gone.
        client.auth.startLogout();
        QTRY_VERIFY_WITH_TIMEOUT(!client.auth.isAuthenticated(), 20000);
        // The engine has stopped; the service's own status catches up with the engine's queued snapshot.
        QCOMPARE(stateAtChange.size(), 1);
        QVERIFY(stateAtChange.first() == State::disconnecting ||
                stateAtChange.first() == State::disconnected);
        QTRY_COMPARE_WITH_TIMEOUT(client.vpn.state(), State::disconnected, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!tunnelCoreRunning(), 20000);
    }
};

// Runs the slots with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ScreenActionsTest)
#include "test_screen_actions.moc"
