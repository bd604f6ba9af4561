// ctest-resource-lock: controller-port
// The whole start-up against the test account server and the stand-in tunnel core: the order of its
// steps, the wiring of the services, and the shell in the window (under the offscreen platform). Only
// the tray icon is the recording double.
#include <signal.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include "account/api_client.h"
#include "account/app_config.h"
#include "account/auth_service.h"
#include "account_server_process.h"
#include "console_capture.h"
#include "controller_port_lock.h"
#include "core/deliverable_settings.h"
#include "fast_engine_options.h"
#include "logs/log_service.h"
#include "loopback_listener.h"
#include "nodes/subscription_service.h"
#include "own_tunnel_cores.h"
#include "platform/app_paths.h"
#include "platform/window_control.h"
#include "recording_tray_facility.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
#include "shell/vpn_client_app_state.h"
#include "standin_tunnel_core.h"
#include "startup.h"
#include "task_runner.h"
#include "test_environment.h"
#include "tray/tray_service.h"
#include "tunnel/connection_controller.h"
#include "tunnel/process_tools.h"
#include "tunnel/vpn_service.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

using namespace std::chrono_literals;
using State = VpnConnectionState;

namespace {

const QString kEmail = "demo@tunvexa.example";
const QString kPassword = "demo-password";

// Every text shown by an item of the window, depth first.
QStringList textsIn(QQuickItem* item) {
    QStringList texts;
    if (!item || !item->isVisible()) return texts;
    const QVariant text = item->property("text");
    if (text.isValid() && !text.toString().isEmpty()) texts << text.toString();
    for (QQuickItem* child : item->childItems()) texts << textsIn(child);
    return texts;
}

// The client's window once it is on screen, or null.
QWindow* shownWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && qobject_cast<QQuickView*>(window)) return window;
    return nullptr;
}

// Where the client's discovery and account requests go.
enum class Network {
    answering,              // the endpoint lists lead to the test account server
    requestsUnanswered,     // the lists and the default origin take connections and never answer
    connectionsUnanswered,  // the lists and the default origin never complete a connection
};

// The time limits of discovery and login in the black-holed start-up: short, so that the test is quick.
constexpr HttpLimits kShortLimits{300ms, 300ms};

// A client on a fresh machine whose settings point at the test account server.
struct Client {
    TestEnvironment env;
    AccountServerProcess server;
    LoopbackListener blackHole;  // with no room in its queue where connections go unanswered
    RecordingTrayFacility* tray = nullptr;
    QList<int> exitCodes;
    Startup::Options options;
    std::unique_ptr<Startup> startup;
    bool ran = false;

    explicit Client(bool trayFails = false, Network network = Network::answering)
        : blackHole(network == Network::connectionsUnanswered ? 0 : 4096) {
        if (network == Network::connectionsUnanswered) blackHole.fillQueue();
        if (!server.startWithFile(QString(TUNVEXA_SOURCE_DIR) +
                                  "/tests/fixtures/account_scenarios/demo.json"))
            qFatal("test account server: %s", qPrintable(server.errorString()));
        DeliverableSettings settings = DeliverableSettings::current();
        settings.defaultApiOrigin = "http://127.0.0.1:9";  // discovery must find the server through the lists
        settings.endpointListUrls = {server.origin() + "/oss-a/logo.png",
                                     server.origin() + "/oss-b/logo.png"};
        if (network != Network::answering) {
            settings.defaultApiOrigin = blackHoleOrigin();
            settings.endpointListUrls = {blackHoleOrigin() + "/oss-a/logo.png",
                                         blackHoleOrigin() + "/oss-b/logo.png"};
        }
        settings.privilegedBackend = "local";
        DeliverableSettings::replace(settings);

        const QString assets = env.file("assets");
        StandInTunnelCore::writeRuleSets(assets);
        QFile::link(StandInTunnelCore::executable(), appSupportDirectory() + "/sing-box");
        StandInTunnelCore::setKnobs(
            appSupportDirectory(),
            {{"stop_file", env.tmpDir() + "whm-stop"},
             {"log_script", QJsonArray{QJsonObject{{"payload", "router: a line of the tunnel"}}}}});

        options.makeTray = [this, trayFails] {
            auto facility = std::make_unique<RecordingTrayFacility>();
            facility->failInitialize = trayFails;
            tray = facility.get();
            return facility;
        };
        options.trayDebounce = 0ms;
        options.exitProcess = [this](int code) { exitCodes << code; };
        options.engineOptions = fastEngineOptions();
        options.ruleSetSource = assets;
        options.probeTimeout = 1500ms;
        options.preferenceFile = env.file("preferences.ini");
        if (network != Network::answering) options.discoveryLimits = options.accountLimits = kShortLimits;
        startup = std::make_unique<Startup>(options);
    }

    QString blackHoleOrigin() const { return QString("http://127.0.0.1:%1").arg(blackHole.port()); }

    ~Client() {
        if (ran) QCoro::waitFor(startup->vpn().shutdown());
        startup.reset();
    }

    void run() {
        runTask(startup->run());
        ran = true;
    }

    void storeCredentials() {
        PreferenceStore prefs(env.file("preferences.ini"));
        ApiClient client(prefs);
        runTask(client.saveCredentials(kEmail, kPassword));
    }

    QString screen() const {
        auto* loader = startup->view().rootObject()->findChild<QObject*>("screenLoader");
        auto* item = loader ? loader->property("item").value<QObject*>() : nullptr;
        return item ? item->objectName() : QString();
    }
    QStringList visibleTexts() const { return textsIn(startup->view().rootObject()); }
};

}  // namespace

Q_DECLARE_METATYPE(Network)

class StartupTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;

private slots:
    void initTestCase() {
        QTRY_VERIFY2_WITH_TIMEOUT(!anyTunnelCoreOfThisTest(),
                                  "a sing-box process of another program keeps running", 120000);
    }

    void storedCredentialsOpenTheMainScreenWithTheServersHandedOver() {
        Client client;
        client.storeCredentials();
        ConsoleCapture console;
        client.run();
        Startup& s = *client.startup;

        // The address comes from the endpoint lists before the automatic login asks the server.
        QCOMPARE(AppConfig::apiBaseUrl(), client.server.origin());
        const QStringList lines = console.lines();
        const auto position = [&](const QString& prefix) {
            for (int i = 0; i < lines.size(); ++i)
                if (lines[i].startsWith(prefix)) return i;
            return -1;
        };
        QVERIFY(position("[Main] API base URL: " + client.server.origin()) >= 0);
        QVERIFY(position("[Main] API base URL: ") < position("[Auth] Login OK"));
        int firstLogin = -1, lastList = -1;
        const nlohmann::json requests = client.server.requests();
        for (int i = 0; i < int(requests.size()); ++i) {
            const std::string path = requests[i]["path"];
            if (path.ends_with("/logo.png")) lastList = i;
            if (path == "/api.php" && !requests[i]["query"].get<std::string>().empty() && firstLogin < 0)
                firstLogin = i;
        }
        QVERIFY(lastList >= 0 && firstLogin > lastList);

        // Everything below happened before any input.
        QVERIFY(s.auth().isAuthenticated());
        QCOMPARE(client.screen(), "mainTabScreen");
        QCOMPARE(s.subscription().nodes().size(), s.auth().nodes().size());
        QVERIFY(!s.subscription().nodes().isEmpty());
        QCOMPARE(s.subscription().selectedNode()->id, 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.subscription().latencies().size(), s.subscription().nodes().size(),
                                  20000);

        // The window: shaped, titled, shown, and the tray in place.
        QVERIFY(s.view().isVisible());
        QCOMPARE(s.view().size(), QSize(404, 858));
        QCOMPARE(s.view().title(), "Tunvexa");
        QVERIFY(client.tray->shown);
        QCOMPARE(Startup::trayService(), &s.tray());
    }

    void withoutCredentialsNothingIsHandedOverUntilALogin() {
        Client client;
        client.run();
        Startup& s = *client.startup;
        QVERIFY(!s.auth().isAuthenticated());
        QCOMPARE(client.screen(), "loginScreen");
        QVERIFY(s.subscription().nodes().isEmpty());

        QVERIFY(runTask(s.auth().login(kEmail, kPassword)));
        QCOMPARE(client.screen(), "mainTabScreen");
        QCOMPARE(s.subscription().nodes().size(), s.auth().nodes().size());
        QCOMPARE(s.subscription().selectedNode()->id, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!s.subscription().latencies().isEmpty(), 20000);

        runTask(s.auth().logout());
        QCOMPARE(client.screen(), "loginScreen");
        // Nothing of the account is left to connect through, neither in the window nor in the tray.
        QVERIFY(s.subscription().nodes().isEmpty());
        QVERIFY(!s.subscription().selectedNode());
        const auto trayServers = [&client] {
            const TrayMenuItem* servers = client.tray->find({"选择服务器"});
            return servers ? RecordingTrayFacility::textsOf(servers->children) : QStringList();
        };
        QTRY_COMPARE(trayServers(), QStringList({"● 测速", "-", "暂无服务器"}));
        QVERIFY(!client.tray->click({"▶ 连接 VPN"}));
        QVERIFY(!s.controller().toggleConnection());
        QCOMPARE(s.vpn().state(), State::disconnected);
    }

    // The node list takes the account's servers once per change: a refresh that brings the same ones
    // keeps the list, the server chosen and the latencies measured.
    void aRefreshWithTheSameServersKeepsTheNodeList() {
        Client client;
        client.storeCredentials();
        client.run();
        Startup& s = *client.startup;
        QTRY_COMPARE_WITH_TIMEOUT(s.subscription().latencies().size(), s.subscription().nodes().size(),
                                  20000);
        QTRY_VERIFY_WITH_TIMEOUT(!s.subscription().isPinging(), 20000);
        s.subscription().selectNodeById(1);
        const auto latencies = s.subscription().latencies();
        ConsoleCapture console;

        runTask(s.auth().refreshUserInfo());
        QCOMPARE(console.startingWith("[Auth] Login OK: ").size(), 1);
        QCOMPARE(console.startingWith("[Sub] Set ").size(), 0);
        QVERIFY(!s.subscription().isPinging());
        QCOMPARE(s.subscription().latencies(), latencies);
        QCOMPARE(s.subscription().selectedNode()->id, 1);
    }

    // Every request of discovery and of the automatic login runs into its time limit. The start-up ends
    // on the login screen with the default origin and the credentials kept, and nothing it started
    // fires later: the event loop runs on past the limits, and the whole client is then taken down.
    void aBlackHoledNetworkEndsOnTheLoginScreen_data() {
        QTest::addColumn<Network>("network");
        QTest::addColumn<QString>("timeout");
        QTest::newRow("requests unanswered") << Network::requestsUnanswered << "Receive";
        QTest::newRow("connections unanswered") << Network::connectionsUnanswered << "Connection";
    }
    void aBlackHoledNetworkEndsOnTheLoginScreen() {
        QFETCH(Network, network);
        QFETCH(QString, timeout);
        ConsoleCapture console;
        {
            Client client(false, network);
            client.storeCredentials();
            QCoro::Task<void> starting = client.startup->run();
            Startup& s = *client.startup;
            // The window is up while discovery and the automatic login still wait on the network, and
            // says that it is signing in.
            QTRY_VERIFY_WITH_TIMEOUT(shownWindow() != nullptr, 5000);
            QVERIFY(s.auth().isAutoLoggingIn());
            QCOMPARE(client.screen(), "loginScreen");
            QVERIFY2(client.visibleTexts().contains(QString::fromUtf8("正在登录账户…")),
                     qPrintable(client.visibleTexts().join(" | ")));
            QVERIFY(console.startingWith("[Auth] Auto-login failed: ").isEmpty());
            runTask(std::move(starting));
            client.ran = true;

            // When it gives up, the login form shows with the error.
            QCOMPARE(AppConfig::apiBaseUrl(), client.blackHoleOrigin());
            QVERIFY(!s.auth().isAuthenticated());
            QVERIFY(!s.auth().isAutoLoggingIn());
            QCOMPARE(client.screen(), "loginScreen");
            QVERIFY(s.view().isVisible());
            QVERIFY2(client.visibleTexts().contains("Network error, please try again"),
                     qPrintable(client.visibleTexts().join(" | ")));
            QCOMPARE(console.startingWith("[ApiResolver] OSS ").size(), 2);
            QCOMPARE(
                console.startingWith("[Auth] Auto-login failed: " + timeout + " timeout after 300 ms").size(),
                1);
            QVERIFY(PreferenceStore(client.env.file("preferences.ini")).getString(PrefsTokenStorage::kKey));
            QTest::qWait(4 * kShortLimits.receive.count());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(2 * kShortLimits.receive.count());
    }

    // The user hears once, in the console and in the log tab, that the preference file was damaged; the
    // settings that could be read stay, and writes go on working.
    void aDamagedPreferenceFileIsToldOnce() {
        Client client;
        QFile file(client.env.file("preferences.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\napp_locale=en\na stray line\n");
        file.close();
        client.startup = std::make_unique<Startup>(client.options);
        ConsoleCapture console;
        client.run();
        Startup& s = *client.startup;

        QCOMPARE(console.startingWith("[Main] The preference file ").size(), 1);
        QStringList notices;
        for (const LogEntry& entry : s.log().logs())
            if (entry.level == LogLevel::warn) notices << entry.message;
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.first().startsWith("The preference file was damaged"));
        QCOMPARE(s.settings().localeCode(), "en");
        runTask(s.settings().setLocale("zh"));
        QCOMPARE(PreferenceStore(client.env.file("preferences.ini")).getString("app_locale"), QString("zh"));
        QCOMPARE(console.startingWith("[Main] The preference file ").size(), 1);
    }

    void languageSwitchChangesEveryVisibleTextAtOnce() {
        Client client;
        client.run();
        Startup& s = *client.startup;
        QStringList texts = client.visibleTexts();
        QVERIFY2(texts.contains("登录") && texts.contains("邮箱"), qPrintable(texts.join(" | ")));

        runTask(s.settings().setLocale("en"));
        texts = client.visibleTexts();
        QVERIFY2(texts.contains("Login") && texts.contains("Email"), qPrintable(texts.join(" | ")));
        QVERIFY2(!texts.contains("登录") && !texts.contains("邮箱"), qPrintable(texts.join(" | ")));

        runTask(s.settings().setLocale("de"));  // no texts for it: English shows
        QCOMPARE(s.shell().localeCode(), "en");
        QVERIFY(client.visibleTexts().contains("Login"));
    }

    void closeAndMinimizeHideTheWindowAndTheTrayBringsItBack() {
        Client client;
        client.run();
        QQuickView& view = client.startup->view();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(!view.close());
        QVERIFY(!view.isVisible());
        QVERIFY(client.exitCodes.isEmpty());

        client.tray->sendEvent("click");
        QVERIFY(view.isVisible());
        view.setWindowStates(Qt::WindowMinimized);
        QTRY_VERIFY(!view.isVisible());
        QVERIFY(client.tray->click({"显示 Tunvexa"}));
        QVERIFY(view.isVisible());
    }

    void aTrayThatCannotBeShownLeavesAWorkingWindow() {
        Client client(true);
        ConsoleCapture console;
        client.run();
        QCOMPARE(console.startingWith("[Tray] Failed to initialize system tray: ").size(), 1);
        QVERIFY(client.startup->view().isVisible());
        QCOMPARE(client.screen(), "loginScreen");
        QVERIFY(!client.startup->tray().isInitialized());
    }

    void connectionStatesAndTunnelLinesReachTheLog() {
        Client client;
        client.storeCredentials();
        client.run();
        Startup& s = *client.startup;
        QVERIFY(s.log().isEmpty());  // the first "disconnected" adds nothing

        const QList<ServerNode> nodes = s.subscription().nodes();
        runTask(s.vpn().start(nodes.first(), nodes, true));
        QTRY_COMPARE_WITH_TIMEOUT(s.vpn().state(), State::connected, 20000);
        const auto tunnelLineArrived = [&s] {
            const QList<LogEntry> entries = s.log().logs();
            return std::any_of(entries.begin(), entries.end(),
                               [](const LogEntry& e) { return e.message == "router: a line of the tunnel"; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(tunnelLineArrived(), 20000);

        runTask(s.vpn().stopAndWaitCleanup());
        QStringList states;
        for (const LogEntry& entry : s.log().logs()) {
            if (entry.message.startsWith("Connect") || entry.message.startsWith("Disconnect"))
                states << entry.message + (entry.level == LogLevel::error ? " (error)" : "");
        }
        const QString name = nodes.first().displayName("en");
        QCOMPARE(states, QStringList({"Connecting to " + name + " ...", "Connected", "Disconnecting ...",
                                      "Disconnected (error)"}));
    }

    void logoutStopsTheTunnelFirst() {
        Client client;
        client.storeCredentials();
        client.run();
        Startup& s = *client.startup;
        const QList<ServerNode> nodes = s.subscription().nodes();
        runTask(s.vpn().start(nodes.first(), nodes, true));
        QTRY_COMPARE_WITH_TIMEOUT(s.vpn().state(), State::connected, 20000);
        runTask(s.auth().logout());
        QVERIFY(s.vpn().state() != State::connected);
        QCOMPARE(client.screen(), "loginScreen");
        QTRY_COMPARE_WITH_TIMEOUT(s.vpn().state(), State::disconnected, 20000);
    }

    // Connect on start: the first sign-in after start-up (the automatic one, else the first by hand)
    // connects through the last server chosen, else the first, when the setting is on; and only once.
    void connectOnStartUsesTheLastServerOnceSignedIn_data() {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<bool>("automaticLogin");
        QTest::addColumn<int>("lastServer");       // id of the server chosen before; -1: none
        QTest::addColumn<int>("connectedServer");  // -1: stays disconnected
        QTest::newRow("automatic login, last server") << true << true << 2 << 2;
        QTest::newRow("automatic login, none chosen yet") << true << true << -1 << 0;
        QTest::newRow("login by hand") << true << false << 1 << 1;
        QTest::newRow("setting off") << false << true << 2 << -1;
    }
    void connectOnStartUsesTheLastServerOnceSignedIn() {
        QFETCH(bool, setting);
        QFETCH(bool, automaticLogin);
        QFETCH(int, lastServer);
        QFETCH(int, connectedServer);
        Client client;
        PreferenceStore prefs(client.env.file("preferences.ini"));
        if (setting) prefs.setInt("app_connect_on_start", 1);
        if (lastServer >= 0) prefs.setInt("selected_node_id", lastServer);
        if (automaticLogin) client.storeCredentials();
        ConsoleCapture console;
        client.run();
        Startup& s = *client.startup;
        QCOMPARE(s.settings().connectOnStart(), setting);
        if (!automaticLogin) {
            QCOMPARE(s.vpn().state(), State::disconnected);
            QVERIFY(runTask(s.controller().login(kEmail, kPassword)));
        }
        const QStringList connectingOnStart = console.startingWith("[VPN] Connecting on start");
        if (connectedServer < 0) {
            // Decided at the hand-over itself, which has happened.
            QVERIFY(!s.subscription().nodes().isEmpty());
            QCOMPARE(connectingOnStart, QStringList());
            QCOMPARE(s.vpn().state(), State::disconnected);
            return;
        }
        QCOMPARE(connectingOnStart.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(s.vpn().state(), State::connected, 20000);
        QCOMPARE(s.subscription().selectedNode()->id, connectedServer);
        QCOMPARE(s.vpn().serverName(), s.subscription().selectedNode()->displayName("en"));

        // Signing in again in the same run is no start: nothing connects by itself.
        runTask(s.auth().logout());
        QTRY_COMPARE_WITH_TIMEOUT(s.vpn().state(), State::disconnected, 20000);
        QVERIFY(runTask(s.controller().login(kEmail, kPassword)));
        QCOMPARE(console.startingWith("[VPN] Connecting on start").size(), 1);
        QCOMPARE(s.vpn().state(), State::disconnected);
    }

    // Started at login: the window stays hidden behind the tray icon, which shows it; without a tray
    // there is nothing to show it from, so it shows at once.
    void startMinimisedKeepsTheWindowHiddenWhenThereIsATray_data() {
        QTest::addColumn<bool>("trayFails");
        QTest::addColumn<bool>("windowShown");
        QTest::newRow("tray") << false << false;
        QTest::newRow("no tray") << true << true;
    }
    void startMinimisedKeepsTheWindowHiddenWhenThereIsATray() {
        QFETCH(bool, trayFails);
        QFETCH(bool, windowShown);
        Client client(trayFails);
        client.options.startMinimized = true;
        client.startup = std::make_unique<Startup>(client.options);
        client.run();
        QQuickView& view = client.startup->view();
        QCOMPARE(view.isVisible(), windowShown);
        QCOMPARE(client.screen(), "loginScreen");
        if (windowShown) return;
        QVERIFY(client.tray->shown);
        client.tray->sendEvent("click");
        QVERIFY(view.isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
};

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
