// The login screen's submit against the test account server: what is sent, what is not, and the
// hand-over of the account's servers to the node list.
#include <QtTest>

#include "account/app_config.h"
#include "account/auth_service.h"
#include "account_server_process.h"
#include "l10n/app_localizations.h"
#include "login/login_screen_state.h"
#include "nodes/subscription_service.h"
#include "recording_privileged_channel.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
#include "test_environment.h"
#include "tunnel/connection_controller.h"
#include "tunnel/vpn_service.h"

using json = nlohmann::json;

namespace {

json scenario() {
    const json package = {{"uuid", "uuid-a"}, {"package", "Standard"}, {"traffic", 1000}, {"usage", 10}};
    return {{"accounts",
             {{{"email", "one@tunvexa.example"},
               {"password", " pw 1 "},
               {"response",
                {{"result", "success"},
                 {"email", "one@tunvexa.example"},
                 {"package", json::array({package})}}}}}},
            {"node_document",
             {{"nodes",
               {{{"name_zh", "香港 01"}, {"server", "127.0.0.1"}, {"server_port", 9}, {"protocol", "trojan"}},
                {{"name_en", "Germany 01"},
                 {"server", "127.0.0.1"},
                 {"server_port", 9},
                 {"protocol", "trojan"}}}}}}};
}

// A login screen over its own session and node list, as the window has them.
struct Screen {
    // Members are built in declaration order: env before prefs, prefs before the services, channel
    // before vpn and all four services before controller.
    TestEnvironment env;
    PreferenceStore prefs{env.file("prefs.ini")};
    AuthService auth{prefs};
    SubscriptionService subscription{prefs};
    SettingsService settings{prefs};
    RecordingPrivilegedChannel channel;
    VpnService vpn{channel};
    ConnectionController controller{auth, settings, subscription, vpn};
    // English strings, so the messages can be compared with the English texts in the data rows.
    std::unique_ptr<AppLocalizations> l10n = lookupAppLocalizations(QStringLiteral("en"));
    LoginScreenState state;

    Screen() {
        state.setController(&controller);
        state.setL10n(l10n.get());
    }
};

}  // namespace

class LoginScreenStateTest : public QObject {
    Q_OBJECT

    AccountServerProcess server_;

    // Only requests to /api.php with a non-empty query count as login attempts.
    int loginRequests() const {
        int count = 0;
        for (const json& request : server_.requests())
            if (request.value("path", "") == "/api.php" && !request.value("query", "").empty()) ++count;
        return count;
    }

private slots:
    // The server starts once for all tests; a failed start fails the case with the server's own
    // error.
    void initTestCase() { QVERIFY2(server_.start(scenario()), qPrintable(server_.errorString())); }
    void init() {
        // Each test points the client at the server and clears the recorded requests, so counts
        // are per test.
        AppConfig::setApiBaseUrl(server_.origin());
        server_.clearRequests();
    }

    void emptyFieldSendsNothing_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailMessage");
        QTest::addColumn<QString>("passwordMessage");
        // An empty expected message means that field shows no error.
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "Please enter your email"
                                    << "Please enter your password";
        QTest::newRow("no e-mail") << ""
                                   << "pw"
                                   << "Please enter your email"
                                   << "";
        QTest::newRow("no password") << "one@tunvexa.example"
                                     << ""
                                     << ""
                                     << "Please enter your password";
    }
    void emptyFieldSendsNothing() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        Screen screen;
        QVERIFY(!screen.state.handleLogin(email, password));
        QTEST(screen.state.emailMessage(), "emailMessage");
        QTEST(screen.state.passwordMessage(), "passwordMessage");
        QVERIFY(!screen.auth.isLoading());
        QCOMPARE(screen.auth.errorMessage(), std::nullopt);
        // Events run once, so a request that was queued would have gone out before counting.
        QCoreApplication::processEvents();
        QCOMPARE(loginRequests(), 0);
    }

    void trimmedEmailAndExactPasswordSignIn() {
        Screen screen;
        // The account's password begins and ends with spaces: it only matches when sent as typed.
        QVERIFY(screen.state.handleLogin("  one@tunvexa.example \t", " pw 1 "));
        QCOMPARE(screen.state.emailMessage(), QString());
        QVERIFY(screen.auth.isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(screen.auth.isAuthenticated(), 20000);
        QCOMPARE(loginRequests(), 1);

        // The servers are handed over, the first is selected and a latency test starts.
        QTRY_COMPARE_WITH_TIMEOUT(screen.subscription.nodes().size(), 2, 20000);
        QVERIFY(screen.subscription.selectedNode());
        // Id 0 is the first node of the document.
        QCOMPARE(screen.subscription.selectedNode()->id, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.subscription.latencies().isEmpty(), 20000);
    }

    void refusedLoginKeepsTheNodeListAndShowsTheSessionError() {
        Screen screen;
        // The password without its surrounding spaces is refused.
        QVERIFY(screen.state.handleLogin("one@tunvexa.example", "pw 1"));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.auth.isLoading(), 20000);
        QVERIFY(!screen.auth.isAuthenticated());
        QVERIFY(screen.auth.errorMessage().has_value());
        // After a refusal the node list stays empty and nothing is selected.
        QVERIFY(screen.subscription.nodes().isEmpty());
        QVERIFY(!screen.subscription.selectedNode());
    }

    void aSelectedServerStaysSelected() {
        Screen screen;
        ServerNode previous;
        previous.name = "Germany 01";
        previous.nameEn = QStringLiteral("Germany 01");
        previous.host = "127.0.0.1";
        previous.port = 9;
        previous.protocol = ProxyProtocol::trojan;
        // Germany 01 is selected before the login brings the new list.
        screen.subscription.setNodes({previous});
        screen.subscription.selectNode(screen.subscription.nodes().first());
        QVERIFY(screen.state.handleLogin("one@tunvexa.example", " pw 1 "));
        QTRY_COMPARE_WITH_TIMEOUT(screen.subscription.nodes().size(), 2, 20000);
        QVERIFY(screen.subscription.selectedNode());
        // The selection follows the node with the same English name instead of falling back to the
        // first node, which is the Chinese-named one.
        QCOMPARE(screen.subscription.selectedNode()->displayName("en"), "Germany 01");
    }

    // The services live outside the screen's scope, so they outlast the LoginScreenState.
    void theHandOverOutlivesTheScreen() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        AuthService auth(prefs);
        SubscriptionService subscription(prefs);
        SettingsService settings(prefs);
        RecordingPrivilegedChannel channel;
        VpnService vpn(channel);
        ConnectionController controller(auth, settings, subscription, vpn);
        {
            // The state is destroyed while the login still runs; the nodes must still arrive
            // afterwards.
            LoginScreenState state;
            state.setController(&controller);
            QVERIFY(state.handleLogin("one@tunvexa.example", " pw 1 "));
        }  // the shell replaces the screen while the login runs
        QTRY_COMPARE_WITH_TIMEOUT(subscription.nodes().size(), 2, 20000);
        QVERIFY(subscription.selectedNode());
    }
};

QTEST_GUILESS_MAIN(LoginScreenStateTest)
#include "test_login_screen_state.moc"
