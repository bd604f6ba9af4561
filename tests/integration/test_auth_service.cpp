/*
 * Integration tests for AuthService, run against the shared account-server process. The base
 * scenario defines accounts, each matched by email and password and paired with a canned login
 * answer, plus one node document. Each case builds a Session with its own preference file, manual
 * clock and AuthService. It drives login, initialize, refreshUserInfo, logout or lifecycle
 * changes, then checks the service state, stored credentials, change notifications and console
 * lines. init resets the scenario and the API base URL before every case, so a case that changes
 * either affects only itself. Work that is started but not awaited is waited out by counting
 * console lines or by finishing a later credential read.
 */
#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include "account/api_client.h"
#include "account/app_config.h"
#include "account/auth_service.h"
#include "account_server_process.h"
#include "console_capture.h"
#include "core/clock.h"
#include "core/detached_task.h"
#include "settings/preference_store.h"
#include "task_runner.h"
#include "test_environment.h"

using json = nlohmann::json;

namespace {

// The start time of each Session's ManualClock. Refresh times are compared as kStart plus whole
// minutes.
constexpr qint64 kStart = 1700000000000;
constexpr qint64 kMinute = 60'000;

// Package A gives usage as the text "100", while B gives a number. The tests expect user()->u to
// be 100 either way. A's due date has no time part, while B's is a full UTC timestamp.
const json kPackageA = {{"uuid", "uuid-a"},
                        {"package", "Standard"},
                        {"traffic", 1000},
                        {"usage", "100"},
                        {"nextDueDate", "2030-01-31"}};
const json kPackageB = {{"uuid", "uuid-b"},
                        {"package", "Premium"},
                        {"traffic", 5000},
                        {"usage", 50},
                        {"nextDueDate", "2030-06-30T12:00:00Z"}};

// A successful login answer. Its second announcement has only a title, and the tests expect its
// type to default to "info".
json success(const json& packages) {
    return {
        {"result", "success"},
        {"email", "one@tunvexa.example"},
        {"name", "One"},
        {"package", packages},
        {"announcements",
         {{{"id", 7}, {"title", "维护"}, {"content", "今晚"}, {"type", "urgent"}}, {{"title", "Welcome"}}}}};
}

// A scenario account: the server answers `response` only when both email and password match.
json account(const char* email, const char* password, const json& response) {
    return {{"email", email}, {"password", password}, {"response", response}};
}

// The accounts cover one package, two packages, no packages, an "Illegal Data" error, another
// error message, an error with no message, and a raw HTTP 500. The node document has two nodes,
// one named only in name_zh and one only in name_en.
json baseScenario() {
    return {
        {"accounts",
         {account("one@tunvexa.example", "pw1", success(json::array({kPackageA}))),
          account("two@tunvexa.example", "pw2", success(json::array({kPackageA, kPackageB}))),
          account("none@tunvexa.example", "pw", {{"result", "success"}, {"package", json::array()}}),
          account("illegal@tunvexa.example", "pw", {{"result", "error"}, {"message", "Illegal Data"}}),
          account("other@tunvexa.example", "pw", {{"result", "error"}, {"message", "Account suspended"}}),
          account("nomsg@tunvexa.example", "pw", {{"result", "error"}}),
          {{"email", "500@tunvexa.example"}, {"password", "pw"}, {"reply", 500}}}},
        {"node_document",
         {{"nodes",
           {{{"name_zh", "香港 01"}, {"server", "127.0.0.1"}, {"server_port", 20001}, {"protocol", "vless"}},
            {{"name_en", "Germany 01"},
             {"server", "127.0.0.1"},
             {"server_port", 20005},
             {"protocol", "trojan"}}}}}}};
}

// The probe binds a free loopback port and closes it when it goes out of scope, so this origin has
// no listener.
QString closedOrigin() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QString("http://127.0.0.1:%1").arg(probe.serverPort());
}

QDateTime at(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// One session with its own preference file and clock, against the shared test account server.
struct Session {
    // Members are initialized in declaration order. That puts env ahead of the preference file,
    // and prefs and clock ahead of the AuthService that takes them.
    TestEnvironment env;
    PreferenceStore prefs{env.file("prefs.ini")};
    ManualClock clock{at(kStart)};
    AuthService auth{prefs, clock};

    // Writes credentials through a separate ApiClient on the same preference file, the state a
    // previous run would leave for initialize's automatic login.
    void storeCredentials(const QString& email, const QString& password) {
        ApiClient api(prefs);
        runTask(api.saveCredentials(email, password));
    }
    // Checked through the raw preference key, independent of AuthService's own state.
    bool credentialsStored() { return prefs.getString("auth_credentials").has_value(); }
};

}  // namespace

class AuthServiceTest : public QObject {
    Q_OBJECT

    AccountServerProcess server_;

    // Waits for refreshes that were started and not awaited: every "[API] WHMCS login" has its outcome.
    static void waitForRefreshes(const ConsoleCapture& console) {
        // Settled once each login-request line is matched by one outcome line. A refresh that has
        // started but has no outcome yet keeps the counts unequal.
        auto settled = [&] {
            return console.startingWith("[API] WHMCS login: ").size() ==
                   console.startingWith("[Auth] Login OK: ").size() +
                       console.startingWith("[Auth] Refresh auth failed: ").size() +
                       console.startingWith("[Auth] Refresh failed: ").size();
        };
        // Polls with the event loop running, so the pending refreshes can finish, for up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
    }

    // Counts requests to /api.php that carry a query string, which is how the login calls are
    // recognized here.
    int loginRequests() const {
        int count = 0;
        for (const json& request : server_.requests())
            if (request["path"] == "/api.php" && !request["query"].get<std::string>().empty()) ++count;
        return count;
    }

    // Counts downloads of the node document at /assets/banner.jpg.
    int nodeDocumentRequests() const {
        int count = 0;
        for (const json& request : server_.requests())
            if (request["path"] == "/assets/banner.jpg") ++count;
        return count;
    }

private slots:
    void initTestCase() { QVERIFY2(server_.start(baseScenario()), qPrintable(server_.errorString())); }

    // A fresh scenario and base URL for every case: many cases edit the scenario, and the
    // network-down rows point the base URL at a closed origin.
    void init() {
        server_.setScenario(baseScenario());
        AppConfig::setApiBaseUrl(server_.origin());
    }

    void interactiveLoginFillsTheSession() {
        Session s;
        ConsoleCapture console;
        QList<bool> loadingSeen;
        // Records isLoading at each change. {true, false} means exactly one notification when
        // login starts and one when it ends.
        connect(&s.auth, &Observable::changed, this, [&] { loadingSeen << s.auth.isLoading(); });

        QVERIFY(runTask(s.auth.login("one@tunvexa.example", "pw1")));
        QCOMPARE(loadingSeen, QList<bool>({true, false}));
        QVERIFY(s.auth.isAuthenticated());
        QCOMPARE(s.auth.errorMessage(), std::nullopt);
        QVERIFY(s.auth.isHeartbeatRunning());
        // An interactive login sets no refresh time, whereas an automatic login at start does (see
        // automaticLoginAtStart).
        QCOMPARE(s.auth.lastRefreshTime(), std::nullopt);
        QVERIFY(s.credentialsStored());

        QCOMPARE(s.auth.packages().size(), 1);
        // With a single package nothing counts as selected. The user fields come from that
        // package, and the user uuid stays empty.
        QCOMPARE(s.auth.selectedPackage(), std::nullopt);
        QCOMPARE(s.auth.user()->email, QString("one@tunvexa.example"));
        QCOMPARE(s.auth.user()->transferEnable, 1000);
        QCOMPARE(s.auth.user()->u, 100);
        QCOMPARE(s.auth.user()->uuid, QString());
        // A date with no time part is read as local midnight of that day.
        QCOMPARE(s.auth.user()->expiredAt, QDateTime(QDate(2030, 1, 31), QTime(0, 0)).toSecsSinceEpoch());
        QCOMPARE(s.auth.packageName(), QString("Standard"));
        QCOMPARE(s.auth.nodes().size(), 2);
        // Each node takes the package uuid both as its uuid and as its password.
        QCOMPARE(s.auth.nodes()[0].uuid, QString("uuid-a"));
        QCOMPARE(s.auth.nodes()[1].password, QString("uuid-a"));
        QCOMPARE(s.auth.announcements().size(), 2);
        QCOMPARE(s.auth.announcements()[0].title, QString::fromUtf8("维护"));
        QCOMPARE(s.auth.announcements()[1].type, QString("info"));
        QVERIFY(
            console.contains("[Auth] Fetching remote nodes from " + server_.origin("/assets/banner.jpg")));
        QVERIFY(console.contains("[Auth] Parsed 2 v1 remote nodes"));
        QVERIFY(console.contains(
            "[Auth] Login OK: One (one@tunvexa.example), 1 packages, 2 nodes, 2 announcements"));

        // What the screens bind to.
        QCOMPARE(s.auth.property("isAuthenticated").toBool(), true);
        QVERIFY(s.auth.property("selectedPackage").isNull());
    }

    // Server texts go into console lines whole: a "%1" in them is text, not a place for the next value.
    void serverTextWithPlaceholdersIsPrintedAsItIs() {
        // This account's name and email contain "%1" and "%2". If the log line were built with
        // chained QString::arg, a later argument would replace them.
        json scenario = baseScenario();
        json response = success(json::array({kPackageA}));
        response["name"] = "Ann 100%1";
        response["email"] = "ann%2@tunvexa.example";
        scenario["accounts"].push_back(account("ann%2@tunvexa.example", "pw", response));
        server_.setScenario(scenario);
        Session s;
        ConsoleCapture console;
        QVERIFY(runTask(s.auth.login("ann%2@tunvexa.example", "pw")));
        QVERIFY2(
            console.contains(
                "[Auth] Login OK: Ann 100%1 (ann%2@tunvexa.example), 1 packages, 2 nodes, 2 announcements"),
            qPrintable(console.startingWith("[Auth] Login OK").join("\n")));
    }

    // Log in as one account, let work of that session wait at the server, log out and log in as
    // another: when the old answer lands, whatever it says, the newer session stays as it is.
    void lateAnswersOfAnEndedSessionAreDropped_data() {
        QTest::addColumn<QString>("late");
        QTest::newRow("refresh accepted") << "refresh accepted";
        QTest::newRow("refresh refused") << "refresh refused";
        QTest::newRow("earlier login") << "earlier login";
    }
    void lateAnswersOfAnEndedSessionAreDropped() {
        QFETCH(QString, late);
        Session s;
        int logouts = 0;
        // Counts calls of the logout hook, so the case can show that only the user's own logout
        // reaches it.
        s.auth.onLogout = [&]() -> QCoro::Task<void> {
            ++logouts;
            co_return;
        };
        json released = baseScenario();
        // In "refresh refused" the released scenario has a different password, so the late refresh
        // answer is an authentication failure.
        if (late == "refresh refused") released["accounts"][0]["password"] = "changed";
        json held = released;
        // The server holds login answers for this email until a scenario without held_logins is
        // set.
        held["held_logins"] = {"one@tunvexa.example"};

        std::optional<QCoro::Task<bool>> earlierLogin;
        std::optional<QCoro::Task<void>> refresh;
        // In "earlier login" the first login itself is held. In the other rows the first login
        // completes and a refresh is then held.
        if (late == "earlier login") {
            server_.setScenario(held);
            server_.clearRequests();
            earlierLogin.emplace(s.auth.login("one@tunvexa.example", "pw1"));
        } else {
            QVERIFY(runTask(s.auth.login("one@tunvexa.example", "pw1")));
            server_.setScenario(held);
            server_.clearRequests();
            refresh.emplace(s.auth.refreshUserInfo());
        }
        // Waits until the held request has reached the server, so its answer is truly pending
        // while the session changes.
        QTRY_COMPARE_WITH_TIMEOUT(loginRequests(), 1, 30000);  // the old session's answer is held

        ConsoleCapture console;
        // Only the refresh rows log out explicitly. In "earlier login" the second login replaces
        // the first while it is still pending.
        if (refresh) runTask(s.auth.logout());
        QVERIFY(runTask(s.auth.login("two@tunvexa.example", "pw2")));
        // Without held_logins the server sends the held answer, which now arrives after the
        // session changed.
        server_.setScenario(released);
        if (refresh) runTask(std::move(*refresh));
        // The superseded login reports failure.
        if (earlierLogin) QVERIFY(!runTask(std::move(*earlierLogin)));

        QVERIFY(s.auth.isAuthenticated());
        QVERIFY(!s.auth.isLoading());
        QCOMPARE(s.auth.errorMessage(), std::nullopt);
        QCOMPARE(s.auth.packages().size(), 2);  // the second account's
        // A refused late refresh must not run the logout hook. Only the explicit logout in the
        // refresh rows counts.
        QCOMPARE(logouts, refresh ? 1 : 0);     // only the user's own
        ApiClient stored(s.prefs);
        QCOMPARE(runTask(stored.loadCredentials())->email, QString("two@tunvexa.example"));
        // The late answer is logged as dropped exactly once, and the second account's credentials
        // stay stored.
        QCOMPARE(console.lines().filter(" dropped: the session changed while it waited").size(), 1);
    }

    void refusedLoginExplainsItself_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("networkDown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong password") << "one@tunvexa.example"
                                        << "nope" << false << "Email or password is incorrect";
        QTest::newRow("illegal data") << "illegal@tunvexa.example"
                                      << "pw" << false << "Invalid request";
        QTest::newRow("other message") << "other@tunvexa.example"
                                       << "pw" << false << "Account suspended";
        QTest::newRow("no message") << "nomsg@tunvexa.example"
                                    << "pw" << false << "Unknown error";
        QTest::newRow("no packages") << "none@tunvexa.example"
                                     << "pw" << false << "No active subscription found";
        // A raw HTTP 500 and a closed origin both end in the same network-error text.
        QTest::newRow("server error") << "500@tunvexa.example"
                                      << "pw" << false << "Network error, please try again";
        QTest::newRow("network down") << "one@tunvexa.example"
                                      << "pw1" << true << "Network error, please try again";
    }
    void refusedLoginExplainsItself() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, networkDown);
        QFETCH(QString, expected);
        if (networkDown) AppConfig::setApiBaseUrl(closedOrigin());
        Session s;
        QSignalSpy notified(&s.auth, &Observable::changed);

        QVERIFY(!runTask(s.auth.login(email, password)));
        QCOMPARE(s.auth.errorMessage(), expected);
        QCOMPARE(s.auth.property("errorMessage").toString(), expected);
        QVERIFY(!s.auth.isAuthenticated());
        QVERIFY(!s.auth.isLoading());
        QVERIFY(!s.auth.isHeartbeatRunning());
        QVERIFY(!s.credentialsStored());
        QCOMPARE(s.auth.user(), std::nullopt);
        // Two notifications: one as the attempt starts and one as it ends.
        QCOMPARE(notified.size(), 2);

        // The next attempt clears the old text as it starts.
        detach(s.auth.login("one@tunvexa.example", "pw1"), lcAccount(), "[Test] ");
        QCOMPARE(s.auth.errorMessage(), std::nullopt);
        // Waits for the detached login to finish before the Session is destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(!s.auth.isLoading(), 30000);
    }

    void automaticLoginAtStart_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("networkDown");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<bool>("credentialsKept");
        // What the login form shows when the automatic login did not get through.
        QTest::addColumn<QString>("error");
        // Accepted: signed in with a refresh time. Refused: the stored credentials are deleted and
        // the form shows the error. Network down: the credentials are kept for a later attempt,
        // and the error is shown.
        QTest::newRow("accepted") << "pw1" << false << true << true << QString();
        QTest::newRow("refused") << "changed" << false << false << false
                                 << QString("Email or password is incorrect");
        QTest::newRow("network down")
            << "pw1" << true << false << true << QString("Network error, please try again");
    }
    void automaticLoginAtStart() {
        QFETCH(QString, password);
        QFETCH(bool, networkDown);
        QFETCH(bool, authenticated);
        QFETCH(bool, credentialsKept);
        QFETCH(QString, error);
        Session s;
        s.storeCredentials("one@tunvexa.example", password);
        if (networkDown) AppConfig::setApiBaseUrl(closedOrigin());
        QSignalSpy notified(&s.auth, &Observable::changed);
        ConsoleCapture console;

        runTask(s.auth.initialize());
        QCOMPARE(s.auth.isAuthenticated(), authenticated);
        QCOMPARE(s.credentialsStored(), credentialsKept);
        // One notification ends the automatic login, whichever way it went.
        QCOMPARE(notified.size(), 1);
        QVERIFY(!s.auth.isAutoLoggingIn());
        QCOMPARE(s.auth.isHeartbeatRunning(), authenticated);
        // A successful automatic login records the clock's time, here kStart, as the last refresh.
        QCOMPARE(s.auth.lastRefreshTime(),
                 authenticated ? std::optional<QDateTime>(at(kStart)) : std::nullopt);
        QCOMPARE(s.auth.errorMessage(), error.isEmpty() ? std::nullopt : std::optional(error));
        // Only the network failure logs "Auto-login failed"; a refusal does not.
        QCOMPARE(console.startingWith("[Auth] Auto-login failed: ").size(), networkDown ? 1 : 0);
    }

    void nothingStoredMeansNoRequest() {
        Session s;
        server_.clearRequests();
        runTask(s.auth.initialize());
        QVERIFY(!s.auth.isAuthenticated());
        // With no stored credentials, initialize sends no request at all.
        QVERIFY(server_.requests().empty());
    }

    void refreshOutcomes_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("stillAuthenticated");
        QTest::addColumn<QString>("line");
        QTest::newRow("accepted") << "usage" << true << "[Auth] Login OK: ";
        // A changed password and an emptied package list are both authentication failures that end
        // the session. A server error leaves the session as it was.
        QTest::newRow("password changed")
            << "password" << false << "[Auth] Refresh auth failed: Email or Password Invalid";
        QTest::newRow("last package ended") << "packages" << false << "[Auth] Refresh auth failed: ";
        QTest::newRow("server error") << "status" << true << "[Auth] Refresh failed: HTTP 500 from ";
    }
    void refreshOutcomes() {
        QFETCH(QString, change);
        QFETCH(bool, stillAuthenticated);
        QFETCH(QString, line);
        Session s;
        s.storeCredentials("one@tunvexa.example", "pw1");
        runTask(s.auth.initialize());
        QVERIFY(s.auth.isAuthenticated());
        int logouts = 0;
        s.auth.onLogout = [&]() -> QCoro::Task<void> {
            ++logouts;
            co_return;
        };

        json scenario = baseScenario();
        json& one = scenario["accounts"][0];
        if (change == "usage") one["response"]["package"][0]["usage"] = 999;
        if (change == "password") one["password"] = "new";
        if (change == "packages") one["response"]["package"] = json::array();
        if (change == "status") one["reply"] = 500;
        server_.setScenario(scenario);
        // 30 minutes pass, so the time of a successful refresh differs from kStart.
        s.clock.advanceMs(30 * kMinute);
        ConsoleCapture console;
        runTask(s.auth.refreshUserInfo());

        QCOMPARE(s.auth.isAuthenticated(), stillAuthenticated);
        QCOMPARE(console.startingWith(line).size(), 1);
        // An authentication failure runs the logout hook once and clears the stored credentials.
        QCOMPARE(logouts, stillAuthenticated ? 0 : 1);
        QCOMPARE(s.credentialsStored(), stillAuthenticated);
        if (change == "usage") {
            QCOMPARE(s.auth.user()->u, 999);
            QCOMPARE(s.auth.lastRefreshTime(), at(kStart + 30 * kMinute));
        } else if (stillAuthenticated) {
            // After a server error the previous data stays: usage 100, two nodes, and a refresh
            // time still at kStart.
            QCOMPARE(s.auth.user()->u, 100);
            QCOMPARE(s.auth.nodes().size(), 2);
            QCOMPARE(s.auth.lastRefreshTime(), at(kStart));
        }
    }

    void resumeRefreshesOnlyWhenDue_data() {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("refreshes");
        // A refresh on resume is due after 10 minutes. Exactly 10 minutes refreshes, 1 ms less
        // does not, and an inactive state never does. After an interactive login there is no
        // refresh time yet, so a refresh is due at once.
        QTest::newRow("5 minutes") << true << 5 * kMinute << int(Qt::ApplicationActive) << false;
        QTest::newRow("just under 10") << true << 10 * kMinute - 1 << int(Qt::ApplicationActive) << false;
        QTest::newRow("10 minutes") << true << 10 * kMinute << int(Qt::ApplicationActive) << true;
        QTest::newRow("not resumed") << true << 60 * kMinute << int(Qt::ApplicationInactive) << false;
        QTest::newRow("no refresh yet") << false << qint64(0) << int(Qt::ApplicationActive) << true;
    }
    void resumeRefreshesOnlyWhenDue() {
        QFETCH(bool, automatic);
        QFETCH(qint64, after);
        QFETCH(int, state);
        QFETCH(bool, refreshes);
        Session s;
        // The automatic path records kStart as the last refresh time; the interactive path leaves
        // it unset.
        if (automatic) {
            s.storeCredentials("one@tunvexa.example", "pw1");
            runTask(s.auth.initialize());
        } else {
            QVERIFY(runTask(s.auth.login("one@tunvexa.example", "pw1")));
        }
        s.clock.advanceMs(after);
        ConsoleCapture console;

        // A refresh first reads the stored credentials (the keychain answers asynchronously): once a read
        // begun after it has ended, its request has gone out.
        s.auth.didChangeAppLifecycleState(Qt::ApplicationState(state));
        ApiClient reader(s.prefs);
        runTask(reader.loadCredentials());
        // Either one login request or none, depending on whether the refresh was due.
        QTRY_COMPARE_WITH_TIMEOUT(console.startingWith("[API] WHMCS login: ").size(), refreshes ? 1 : 0,
                                  30000);
        // Lets a started refresh reach its outcome before the case ends.
        waitForRefreshes(console);
        if (refreshes) QCOMPARE(s.auth.lastRefreshTime(), s.clock.now());
    }

    void resumeWhileLoggedOutDoesNothing() {
        Session s;
        ConsoleCapture console;
        s.auth.didChangeAppLifecycleState(Qt::ApplicationActive);
        // A resume while logged out logs nothing at all.
        QVERIFY(console.lines().isEmpty());
    }

    void logoutStopsTheTunnelFirstThenForgetsEverything() {
        Session s;
        // Saved before login, so the two-package login restores uuid-b.
        s.prefs.setString("selected_package_uuid", "uuid-b");
        runTask(s.auth.initialize());
        QVERIFY(runTask(s.auth.login("two@tunvexa.example", "pw2")));
        QCOMPARE(s.auth.selectedPackage()->uuid, QString("uuid-b"));
        // A failed attempt while signed in leaves the session as it is.
        QVERIFY(!runTask(s.auth.login("one@tunvexa.example", "nope")));
        QVERIFY(s.auth.isAuthenticated());

        bool authenticatedDuringHook = false;
        bool credentialsDuringHook = false;
        // The hook suspends for 1 ms before it looks at the state. It still finds the session and
        // credentials intact, which shows logout awaits the hook before clearing anything.
        s.auth.onLogout = [&]() -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            authenticatedDuringHook = s.auth.isAuthenticated() && s.auth.user().has_value();
            credentialsDuringHook = s.credentialsStored();
        };
        QSignalSpy notified(&s.auth, &Observable::changed);
        runTask(s.auth.logout());

        QVERIFY(authenticatedDuringHook);
        QVERIFY(credentialsDuringHook);
        // The whole logout emits exactly one change notification.
        QCOMPARE(notified.size(), 1);
        QVERIFY(!s.auth.isAuthenticated());
        QVERIFY(!s.auth.isHeartbeatRunning());
        QVERIFY(!s.credentialsStored());
        // Logout also removes the saved package choice.
        QCOMPARE(s.prefs.getString("selected_package_uuid"), std::nullopt);
        QCOMPARE(s.auth.user(), std::nullopt);
        QVERIFY(s.auth.packages().isEmpty() && s.auth.nodes().isEmpty() && s.auth.announcements().isEmpty());
        QCOMPARE(s.auth.selectedPackage(), std::nullopt);
        QCOMPARE(s.auth.selectedPackageUuid(), std::nullopt);
        QCOMPARE(s.auth.packageName(), std::nullopt);
        QCOMPARE(s.auth.nextDueDate(), std::nullopt);
        // The last failed login's text stays until the next attempt.
        QCOMPARE(s.auth.errorMessage(), QString("Email or password is incorrect"));
    }

    void packageChoice_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("savedUuid");
        QTest::addColumn<QString>("selectedUuid");
        QTest::addColumn<qint64>("transferEnable");
        QTest::addColumn<QString>("packageName");
        // One package: nothing is selected, whatever was saved. Two packages: a saved uuid-b is
        // restored, and no saved uuid or an unknown one falls back to the first package, uuid-a.
        QTest::newRow("one, none saved") << "one@tunvexa.example"
                                         << "pw1"
                                         << ""
                                         << "" << qint64(1000) << "Standard";
        QTest::newRow("one, saved") << "one@tunvexa.example"
                                    << "pw1"
                                    << "uuid-a"
                                    << "" << qint64(1000) << "Standard";
        QTest::newRow("two, none saved") << "two@tunvexa.example"
                                         << "pw2"
                                         << ""
                                         << "uuid-a" << qint64(1000) << "Standard";
        QTest::newRow("two, second saved") << "two@tunvexa.example"
                                           << "pw2"
                                           << "uuid-b"
                                           << "uuid-b" << qint64(5000) << "Premium";
        QTest::newRow("two, unknown saved") << "two@tunvexa.example"
                                            << "pw2"
                                            << "uuid-x"
                                            << "uuid-a" << qint64(1000) << "Standard";
    }
    void packageChoice() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, savedUuid);
        QFETCH(QString, selectedUuid);
        QFETCH(qint64, transferEnable);
        QFETCH(QString, packageName);
        Session s;
        if (!savedUuid.isEmpty()) s.prefs.setString("selected_package_uuid", savedUuid);
        s.storeCredentials(email, password);
        ConsoleCapture console;
        server_.clearRequests();
        runTask(s.auth.initialize());

        QVERIFY(s.auth.isAuthenticated());
        QCOMPARE(s.auth.selectedPackage() ? s.auth.selectedPackage()->uuid : QString(), selectedUuid);
        QCOMPARE(s.auth.user()->uuid, selectedUuid);
        QCOMPARE(s.auth.user()->transferEnable, transferEnable);
        QCOMPARE(s.auth.packageName(), packageName);
        // The one document is fetched and read once, whatever the number of packages; each package offers
        // its servers with its own credential.
        QCOMPARE(nodeDocumentRequests(), 1);
        QCOMPARE(console.lines().filter("[Auth] Parsed ").size(), 1);
        const int packages = int(s.auth.packages().size());
        // Without a selection the service lists the two nodes of every package. With one, it lists
        // only the selected package's two nodes.
        QCOMPARE(s.auth.nodes().size(), selectedUuid.isEmpty() ? 2 * packages : 2);
        if (!selectedUuid.isEmpty()) QCOMPARE(s.auth.nodes()[0].uuid, selectedUuid);
        for (const VpnPackage& package : s.auth.packages()) {
            QCOMPARE(package.nodes.size(), 2);
            QCOMPARE(package.nodes[0].uuid, package.uuid);
            QCOMPARE(package.nodes[1].password, package.uuid);
        }
        // The "Restored" line appears only when a saved uuid matches one of several packages.
        // Falling back to the first package is not logged.
        QCOMPARE(console.startingWith("[Auth] Restored selected package: ").size(),
                 savedUuid == "uuid-b" && packages == 2 ? 1 : 0);
    }

    // The node list is told of the session's nodes once per change of them: not for the loading flags
    // of a login, nor for a refresh that brings the same nodes.
    void selectingAPackageDrivesTheSessionAndSurvivesRefresh() {
        Session s;
        // Spied before login. Login emits nodesChanged once, not once for each loading flag.
        QSignalSpy nodesChanged(&s.auth, &AuthService::nodesChanged);
        QVERIFY(runTask(s.auth.login("two@tunvexa.example", "pw2")));
        QCOMPARE(nodesChanged.size(), 1);
        QSignalSpy notified(&s.auth, &Observable::changed);
        s.auth.selectPackageByUuid("uuid-b");

        QCOMPARE(notified.size(), 1);
        // Selecting uuid-b swaps in nodes carrying uuid-b's credential, which is the second
        // emission.
        QCOMPARE(nodesChanged.size(), 2);
        QCOMPARE(s.prefs.getString("selected_package_uuid"), QString("uuid-b"));
        QCOMPARE(s.auth.selectedPackageUuid(), QString("uuid-b"));
        QCOMPARE(s.auth.packageName(), QString("Premium"));
        QCOMPARE(s.auth.nextDueDate(), QDateTime(QDate(2030, 6, 30), QTime(12, 0), Qt::UTC));
        // The email still comes from the account, while the transfer limit and expiry come from
        // the selected package.
        QCOMPARE(s.auth.user()->email, QString("one@tunvexa.example"));
        QCOMPARE(s.auth.user()->transferEnable, 5000);
        QCOMPARE(s.auth.user()->expiredAt,
                 QDateTime(QDate(2030, 6, 30), QTime(12, 0), Qt::UTC).toSecsSinceEpoch());
        QCOMPARE(s.auth.nodes()[0].uuid, QString("uuid-b"));
        QCOMPARE(s.auth.property("selectedPackage").value<VpnPackage>().name, QString("Premium"));

        runTask(s.auth.refreshUserInfo());
        QCOMPARE(s.auth.selectedPackage()->uuid, QString("uuid-b"));
        QCOMPARE(s.auth.user()->transferEnable, 5000);
        // The refresh returns the same nodes, so nodesChanged is not emitted again. Logout then
        // clears the nodes, which is the third emission.
        QCOMPARE(nodesChanged.size(), 2);
        runTask(s.auth.logout());
        QCOMPARE(nodesChanged.size(), 3);
    }

    void nodeDocumentFailures_data() {
        QTest::addColumn<QByteArray>("document");
        auto row = [](const char* name, const json& document) {
            QTest::newRow(name) << QByteArray::fromStdString(document.dump());
        };
        row("server error", {{"node_reply", 500}});
        row("wrong tag", {{"node_reply", "wrong_tag"}});
        row("not a node document", {{"node_text", "[\"no nodes here, just padding text\"]"}});
        // Padded like the resolver's empty-urls row, so the container is long enough to be read.
        row("no nodes", {{"node_document", {{"nodes", json::array()}, {"pad", "long enough"}}}});
    }
    void nodeDocumentFailures() {
        QFETCH(QByteArray, document);
        Session s;
        s.storeCredentials("one@tunvexa.example", "pw1");
        runTask(s.auth.initialize());
        QCOMPARE(s.auth.nodes().size(), 2);

        json scenario = baseScenario();
        // Removes the good node document and lets the row's entry take its place.
        scenario.erase("node_document");
        scenario.update(json::parse(document.toStdString()));
        server_.setScenario(scenario);
        ConsoleCapture console;
        runTask(s.auth.refreshUserInfo());
        // The refresh keeps the nodes of the last good document.
        QCOMPARE(s.auth.nodes().size(), 2);
        // The refresh itself still succeeds; only the node document is unusable.
        QCOMPARE(console.startingWith("[Auth] Login OK: ").size(), 1);
        const QStringList fallback = console.lines().filter(", using 2 fallback nodes");
        QCOMPARE(fallback.size(), 1);

        // A first login without a usable document still signs in, with no nodes.
        Session fresh;
        // Cleared so the count below sees only the fresh login's lines.
        console.clear();
        QVERIFY(runTask(fresh.auth.login("one@tunvexa.example", "pw1")));
        QVERIFY(fresh.auth.isAuthenticated());
        QVERIFY(fresh.auth.nodes().isEmpty());
        QCOMPARE(console.lines().filter(", using 0 fallback nodes").size(), 1);
    }

    void heartbeatRefreshesUntilLogout() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        // A 20 ms heartbeat on the system clock, so several refreshes happen within the wait.
        AuthService auth(prefs, Clock::system(), std::chrono::milliseconds(20));
        ConsoleCapture console;
        QVERIFY(runTask(auth.login("one@tunvexa.example", "pw1")));
        // At least three successes: the login plus two or more heartbeat refreshes.
        QTRY_VERIFY_WITH_TIMEOUT(console.startingWith("[Auth] Login OK: ").size() >= 3, 30000);
        QVERIFY(auth.lastRefreshTime().has_value());

        runTask(auth.logout());
        QVERIFY(!auth.isHeartbeatRunning());
        // Refreshes under way at the logout end dropped. A read of the credentials begun now ends after
        // theirs (the keychain answers in order), so by then each has sent its request or given up.
        ApiClient reader(prefs);
        runTask(reader.loadCredentials());
        // Every login request has ended as success, failure or drop. No refresh is left pending
        // once the service has stopped its heartbeat.
        QTRY_VERIFY_WITH_TIMEOUT(console.startingWith("[Auth] Login OK: ").size() +
                                         console.startingWith("[Auth] Refresh failed: ").size() +
                                         console.startingWith("[Auth] Refresh dropped").size() >=
                                     console.startingWith("[API] WHMCS login: ").size(),
                                 30000);
        QVERIFY(!auth.isHeartbeatRunning());
    }
};

QTEST_GUILESS_MAIN(AuthServiceTest)
#include "test_auth_service.moc"
