/*
 * Tests ApiClient against a separate account server process loaded with a scenario of accounts,
 * where each account's reply field picks how the server answers its login. Every test points
 * AppConfig at that server, builds an ApiClient over a preference file in a fresh TestEnvironment,
 * and checks the sealed login request on the wire, which failures raise and which come back as
 * responses, how credentials are stored and reloaded, and that no secret reaches the console or an
 * error text. init resets the base URL because some tests point it at a closed port.
 */
#include <QTcpServer>
#include <QUrl>
#include <QtTest>

#include "account/api_client.h"
#include "account/api_resolver.h"
#include "account/app_config.h"
#include "account/whmcs_crypto.h"
#include "account_server_process.h"
#include "console_capture.h"
#include "core/deliverable_settings.h"
#include "settings/preference_store.h"
#include "task_runner.h"
#include "test_environment.h"

using json = nlohmann::json;

namespace {

// The passwords exercise JSON escaping (quote and backslash), text beyond Latin-1 with accents and
// an emoji, and a longer value whose first twelve characters the leak test searches for.
const QString kQuotePassword = "p\"q\\r'";
const QString kChinesePassword = QString::fromUtf8("密码 pässwörd 🙂");
const QString kSecretPassword = "Very$ecret-Pass";

// One scenario account: reply defaults to "ok", while 500, "empty", "tampered", "expired" and
// "hang" make the server fail in the ways failuresRaise expects; response is what a successful
// login returns, with one package and one announcement.
json account(const QString& email, const QString& password, const json& reply = "ok") {
    return {{"email", email.toStdString()},
            {"password", password.toStdString()},
            {"reply", reply},
            {"response",
             {{"result", "success"},
              {"email", email.toStdString()},
              {"package", {{{"uuid", "u-1"}, {"package", "Basic"}}}},
              {"announcements", {{{"id", 1}, {"title", "维护通知"}, {"type", "urgent"}}}}}}};
}

// Eight accounts; "user" with password "secret" is also the one refusalIsReturnedNotRaised signs
// into with a wrong password.
json scenario() {
    return {{"accounts",
             {account("user@tunvexa.example", "secret"), account("quote@tunvexa.example", kQuotePassword),
              account("zh@tunvexa.example", kChinesePassword),
              account("500@tunvexa.example", kSecretPassword, 500),
              account("empty@tunvexa.example", kSecretPassword, "empty"),
              account("tampered@tunvexa.example", kSecretPassword, "tampered"),
              account("expired@tunvexa.example", kSecretPassword, "expired"),
              account("hang@tunvexa.example", kSecretPassword, "hang")}}};
}

// A port on which nothing listens.
quint16 closedPort() {
    // Port 0 lets the system choose a free port; the probe closes when it leaves scope on return,
    // leaving the port unbound.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A missing key yields an empty QString, so a comparison fails instead of throwing.
QString text(const nlohmann::ordered_json& object, const char* key) {
    return QString::fromStdString(object.value(key, std::string()));
}

// Seals with the authcode key by default, as stored credentials are sealed; passing another key
// gives text the client cannot open.
QString sealed(const QString& text, const QString& key = DeliverableSettings::current().authcodeKey) {
    return WhmcsCrypto::ucAuthcode(text, "ENCODE", key);
}

// Changes one character of the sealed text; the seal is random, so the new character must
// differ from whatever stood there.
QString damaged(QString sealedText, qsizetype at) {
    sealedText[at] = sealedText[at] == u'Q' ? u'R' : u'Q';
    return sealedText;
}

}  // namespace

class ApiClientTest : public QObject {
    Q_OBJECT

    AccountServerProcess server_;

private slots:
    // The server starts once for the whole test case; its error text explains a failed start.
    void initTestCase() {
        QVERIFY2(server_.start(scenario()), qPrintable(server_.errorString()));
        AppConfig::setApiBaseUrl(server_.origin());
    }

    // Runs before every test, undoing the closed-port origin set by failuresRaise and
    // secretsNeverReachConsoleOrLog.
    void init() { AppConfig::setApiBaseUrl(server_.origin()); }

    void loginTravelsSealedAndResponseOpens_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "user@tunvexa.example"
                               << "secret";
        QTest::newRow("quotes and backslash") << "quote@tunvexa.example" << kQuotePassword;
        QTest::newRow("chinese, latin-1 and emoji") << "zh@tunvexa.example" << kChinesePassword;
    }
    void loginTravelsSealedAndResponseOpens() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        ApiClient api(prefs);
        // Clearing first leaves requests() holding only this login.
        server_.clearRequests();

        const auto response = runTask(api.whmcsLogin(email, password));
        QCOMPARE(text(response, "result"), QString("success"));
        QCOMPARE(text(response, "email"), email);
        // The server writes raw UTF-8 into its JSON.
        QCOMPARE(QString::fromStdString(response["announcements"][0]["title"].get<std::string>()),
                 QString::fromUtf8("维护通知"));

        const json requests = server_.requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(QString::fromStdString(requests[0]["path"].get<std::string>()), QString("/api.php"));
        const QString query = QString::fromStdString(requests[0]["query"].get<std::string>());
        // The login must send exactly one query parameter, data, holding the sealed text.
        QVERIFY2(query.startsWith("data=") && !query.contains('&'), qPrintable(query));
        const QString value = query.mid(5);
        QVERIFY2(QRegularExpression("^[A-Za-z0-9%._~!*'()-]+$").match(value).hasMatch(), qPrintable(value));
        // Base64's '+', '/' and '=' must arrive percent-encoded, never raw.
        QVERIFY(!value.contains('+') && !value.contains('/') && !value.contains('='));
        // The seal is random, so a value without an encoded '+' or '/' is still accepted when it
        // is longer than 20 characters.
        QVERIFY(value.contains("%2B") || value.contains("%2F") || value.size() > 20);
    }

    void refusalIsReturnedNotRaised() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        ApiClient api(prefs);
        const auto response = runTask(api.whmcsLogin("user@tunvexa.example", "wrong"));
        // A wrong password comes back as an ordinary response with result "error" rather than as a
        // raised error.
        QCOMPARE(text(response, "result"), QString("error"));
        QCOMPARE(text(response, "message"), QString("Email or Password Invalid"));
    }

    void failuresRaise_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("expected");
        // An empty origin keeps the server origin that init set; only the refused row points
        // elsewhere.
        const QString here = "";
        QTest::newRow("HTTP 500") << "500@tunvexa.example" << here << "HTTP 500";
        QTest::newRow("empty body") << "empty@tunvexa.example" << here << "Empty response from WHMCS API";
        QTest::newRow("tampered") << "tampered@tunvexa.example" << here << "Failed to decrypt WHMCS response";
        QTest::newRow("expired") << "expired@tunvexa.example" << here << "Failed to decrypt WHMCS response";
        QTest::newRow("no answer") << "hang@tunvexa.example" << here << "Receive timeout";
        QTest::newRow("refused") << "user@tunvexa.example" << QString("http://127.0.0.1:%1").arg(closedPort())
                                 << "ConnectionRefused";
    }
    void failuresRaise() {
        QFETCH(QString, email);
        QFETCH(QString, origin);
        QFETCH(QString, expected);
        if (!origin.isEmpty()) AppConfig::setApiBaseUrl(origin);
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        // The 300 ms limit lets the hanging account's row end quickly in its expected receive
        // timeout.
        ApiClient api(prefs, HttpLimits{std::chrono::seconds(15), std::chrono::milliseconds(300)});
        const QString error = raisedBy(api.whmcsLogin(email, kSecretPassword));
        QVERIFY2(error.contains(expected), qPrintable(error));
    }

    void credentialsSurviveRestartUntilCleared() {
        TestEnvironment env;
        {
            PreferenceStore prefs(env.file("prefs.ini"));
            ApiClient api(prefs);
            QCOMPARE(runTask(api.loadCredentials()).has_value(), false);
            runTask(api.saveCredentials("old@tunvexa.example", "old"));
            // The second save replaces the first, so only the Chinese account should load after
            // the restart.
            runTask(api.saveCredentials("zh@tunvexa.example", kChinesePassword));
            const QString stored = *prefs.getString("auth_credentials");
            // The stored value must show neither the password nor the email in plain text.
            QVERIFY(!stored.contains("pässwörd") && !stored.contains("zh@tunvexa.example"));
        }
        PreferenceStore prefs(env.file("prefs.ini"));
        ApiClient api(prefs);
        const auto loaded = runTask(api.loadCredentials());
        QVERIFY(loaded.has_value());
        QCOMPARE(loaded->email, QString("zh@tunvexa.example"));
        QCOMPARE(loaded->password, kChinesePassword);

        // Clearing removes the key outright rather than storing an empty value.
        runTask(api.clearAuth());
        QCOMPARE(prefs.getString("auth_credentials"), std::nullopt);
        QCOMPARE(runTask(api.loadCredentials()).has_value(), false);
    }

    void storedCredentialsAreReadableByTheServer() {
        // What is stored is the same sealed JSON the server opens, so it can be sent as it is.
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        ApiClient api(prefs);
        runTask(api.saveCredentials("quote@tunvexa.example", kQuotePassword));
        const auto loaded = runTask(api.loadCredentials());
        QVERIFY(loaded.has_value());
        // Logging in with what was loaded proves the stored pair survives the round trip intact.
        const auto response = runTask(api.whmcsLogin(loaded->email, loaded->password));
        QCOMPARE(text(response, "result"), QString("success"));
    }

    // Each row fails at a different stage: empty, not Base64, too short, sealed with another key,
    // one damaged character, not JSON, JSON that is not an object, a missing password and a
    // password that is not a string.
    void unusableCredentialsLoadAsNull_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << "";
        QTest::newRow("not base64") << "abcd*not*base64*";
        QTest::newRow("too short") << "abcdAAAA";
        QTest::newRow("another key") << sealed("{\"email\":\"a\",\"password\":\"b\"}",
                                               "another-key-with-31-characters!");
        QTest::newRow("damaged") << damaged(sealed("{\"email\":\"a\",\"password\":\"b\"}"), 20);
        QTest::newRow("not json") << sealed("email=a&password=b");
        QTest::newRow("not an object") << sealed("[\"a\",\"b\"]");
        QTest::newRow("password missing") << sealed("{\"email\":\"a\"}");
        QTest::newRow("password a number") << sealed("{\"email\":\"a\",\"password\":5}");
    }
    void unusableCredentialsLoadAsNull() {
        QFETCH(QString, stored);
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        // Written straight under auth_credentials, the key ApiClient reads, so loading meets the
        // bad value as it stands.
        prefs.setString("auth_credentials", stored);
        ApiClient api(prefs);
        QCOMPARE(runTask(api.loadCredentials()).has_value(), false);
    }

    void secretsNeverReachConsoleOrLog() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        ApiClient api(prefs, HttpLimits{std::chrono::seconds(15), std::chrono::milliseconds(300)});
        server_.clearRequests();
        ConsoleCapture capture;
        QStringList errors;
        const QString password = kSecretPassword;
        // Five logins in all: one success, three failing server replies and, below, one refused
        // connection, which the count of five log lines checks.
        runTask(api.whmcsLogin("user@tunvexa.example", "secret"));
        for (const char* email : {"500@tunvexa.example", "hang@tunvexa.example", "tampered@tunvexa.example"})
            errors << raisedBy(api.whmcsLogin(email, password));
        AppConfig::setApiBaseUrl(QString("http://127.0.0.1:%1").arg(closedPort()));
        errors << raisedBy(api.whmcsLogin("user@tunvexa.example", password));
        runTask(api.saveCredentials("user@tunvexa.example", password));
        runTask(api.loadCredentials());

        for (const QString& error : errors) QVERIFY(!error.isEmpty());
        const DeliverableSettings& settings = DeliverableSettings::current();
        // Secrets include the sealed stored credential and the three keys from the deliverable
        // settings.
        QStringList secrets = {password,
                               "secret",
                               *prefs.getString("auth_credentials"),
                               settings.authcodeKey,
                               settings.pairDecodeKey,
                               settings.endpointListKey};
        for (const auto& request : server_.requests()) {
            // mid(5) drops "data="; each request's value counts as secret both raw and
            // percent-decoded.
            const QString data = QString::fromStdString(request["query"].get<std::string>()).mid(5);
            secrets << data << QUrl::fromPercentEncoding(data.toUtf8());
        }
        // Exactly one "[API] WHMCS login: " line is expected per login attempt.
        QCOMPARE(capture.startingWith("[API] WHMCS login: ").size(), 5);
        for (const QString& line : capture.lines() + errors) {
            for (const QString& secret : secrets)
                QVERIFY2(!line.contains(secret.left(12)), qPrintable("leaked in: " + line));
        }
    }

    // The scenario the demo environment runs.
    void demoScenarioSignsInAndServesNodes() {
        // A second server loaded from the demo fixture; the next test's init points the client
        // back at the shared server.
        AccountServerProcess demo;
        QVERIFY2(demo.startWithFile(TUNVEXA_SOURCE_DIR "/tests/fixtures/account_scenarios/demo.json"),
                 qPrintable(demo.errorString()));
        AppConfig::setApiBaseUrl(demo.origin());
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        ApiClient api(prefs);
        const auto response = runTask(api.whmcsLogin("demo@tunvexa.example", "demo-password"));
        QCOMPARE(text(response, "result"), QString("success"));
        QCOMPARE(response["package"].size(), size_t(2));
        // The node document is fetched and opened from the banner path of the demo server, and
        // must list five nodes.
        const QString nodes = runTask(ApiResolver(prefs).fetchAndDecrypt(demo.origin("/assets/banner.jpg")));
        QCOMPARE(nlohmann::json::parse(nodes.toStdString())["nodes"].size(), size_t(5));
    }
};

// Runs the test case under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(ApiClientTest)
#include "test_api_client.moc"
