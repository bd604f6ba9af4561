/*
 * Runs ApiClient and AuthService against a Secret Service on a private session bus and checks
 * where the sealed credentials end up. initTestCase starts that service and the account server
 * once, and skips every test when the service cannot start. init removes the keychain entry before
 * each test, so no test sees another's item. inKeychain reads the entry through a separate
 * Keychain named after the application, and the tests cover saving, the item's D-Bus attributes,
 * moving a file entry into the keychain, and login followed by logout.
 */
#include <QCoreApplication>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QtTest>

#include "account/api_client.h"
#include "account/app_config.h"
#include "account/auth_service.h"
#include "account/keychain.h"
#include "account/token_storage.h"
#include "account_server_process.h"
#include "console_capture.h"
#include "secret_service_session.h"
#include "settings/preference_store.h"
#include "task_runner.h"
#include "test_environment.h"

using json = nlohmann::json;

// The sealed credentials against a real Secret Service (gnome-keyring-daemon on a private session bus):
// where they are written, how an entry of the preference file moves into the keychain, and that logout
// leaves them nowhere.
class KeychainTokenStorageTest : public QObject {
    Q_OBJECT

    SecretServiceSession secrets_;
    AccountServerProcess server_;
    // Named after the application, the same name the item's server attribute and label are checked
    // against.
    Keychain keychain_{QCoreApplication::applicationName()};

    // An unavailable keychain logs its error. Any outcome other than done gives nullopt, so a
    // failed read and an absent entry look the same to callers.
    std::optional<QString> inKeychain() {
        const Keychain::Result stored = runTask(keychain_.read(PrefsTokenStorage::kKey));
        if (stored.outcome == Keychain::Outcome::unavailable) qWarning() << "keychain:" << stored.error;
        return stored.outcome == Keychain::Outcome::done ? std::optional(stored.text) : std::nullopt;
    }

private slots:
    void initTestCase() {
        if (!secrets_.start())
            QSKIP(qPrintable("no Secret Service could be started here: " + secrets_.errorString()));
        // The success response carries a single package that has only a uuid.
        const json account = {{"email", "kc@tunvexa.example"},
                              {"password", "kc-pass"},
                              {"response", {{"result", "success"}, {"package", {{{"uuid", "u-1"}}}}}}};
        QVERIFY2(server_.start({{"accounts", {account}}}), qPrintable(server_.errorString()));
        AppConfig::setApiBaseUrl(server_.origin());
    }

    // Removal is expected to report done even when no entry exists, as in the first test.
    void init() {
        QVERIFY(runTask(keychain_.remove(PrefsTokenStorage::kKey)).outcome == Keychain::Outcome::done);
    }

    // The first ApiClient lives in its own block, so it is gone before the checks, and restarted
    // reads as a fresh start would. The keychain value must not contain the password in plain
    // text, and no fallback message may appear.
    void savedCredentialsGoToTheKeychainNotTheFile() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        // An entry of an earlier version in the file must not outlive the newer one.
        prefs.setString(PrefsTokenStorage::kKey, "older-sealed-entry");
        ConsoleCapture console;
        {
            ApiClient api(prefs);
            runTask(api.saveCredentials("kc@tunvexa.example", "kc-pass"));
        }
        QCOMPARE(prefs.getString(PrefsTokenStorage::kKey), std::nullopt);
        QVERIFY(inKeychain().has_value());
        QVERIFY(!inKeychain()->contains("kc-pass"));

        ApiClient restarted(prefs);
        const auto loaded = runTask(restarted.loadCredentials());
        QVERIFY(loaded.has_value());
        QCOMPARE(loaded->email, QString("kc@tunvexa.example"));
        QCOMPARE(loaded->password, QString("kc-pass"));
        QVERIFY(console.startingWith("[API] No system keychain").isEmpty());
    }

    // The item as the session's other programs (a keyring manager, secret-tool) find it, by the
    // attributes and label the README names, so that a user can look it up or delete it by hand.
    void theItemCarriesTheAttributesTheReadmeNames() {
        using Attributes = QMap<QString, QString>;
        // Registers QMap<QString, QString> with Qt D-Bus, so it can be sent to SearchItems and
        // read back from the Attributes property.
        qDBusRegisterMetaType<Attributes>();
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        runTask(ApiClient(prefs).saveCredentials("kc@tunvexa.example", "kc-pass"));

        const QString service = QCoreApplication::applicationName();
        const QString secrets = "org.freedesktop.secrets";
        QDBusInterface secretService(secrets, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service");
        // SearchItems answers with unlocked and locked item paths; argument 0 is the unlocked
        // list, which must hold exactly one item.
        const QDBusMessage found = secretService.call(
            "SearchItems",
            QVariant::fromValue(Attributes{{"server", service}, {"user", PrefsTokenStorage::kKey}}));
        QVERIFY2(found.type() == QDBusMessage::ReplyMessage, qPrintable(found.errorMessage()));
        const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
        QCOMPARE(unlocked.size(), 1);

        QDBusInterface properties(secrets, unlocked.first().path(), "org.freedesktop.DBus.Properties");
        // Reads one item property through org.freedesktop.DBus.Properties.Get. The reply wraps the
        // value in a QDBusVariant, which is unwrapped here.
        const auto property = [&](const char* name) {
            const QDBusMessage reply = properties.call("Get", "org.freedesktop.Secret.Item", name);
            return qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant();
        };
        QCOMPARE(qdbus_cast<Attributes>(property("Attributes")),
                 (Attributes{{"server", service},
                             {"user", PrefsTokenStorage::kKey},
                             {"type", "plaintext"},
                             {"xdg:schema", "org.qt.keychain"}}));
        QCOMPARE(property("Label").toString(), service);
    }

    // The block builds a file-only entry. The save lands in the keychain, its sealed text is
    // copied, the keychain entry is removed, and the text is written into the file through
    // PrefsTokenStorage.
    void entryOfThePreferenceFileMovesIntoTheKeychainAtFirstStart() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        QString sealed;
        {
            // What an earlier version left: the sealed entry in the file.
            PrefsTokenStorage legacy(prefs);
            ApiClient writer(prefs);
            runTask(writer.saveCredentials("kc@tunvexa.example", "kc-pass"));
            sealed = *inKeychain();
            runTask(keychain_.remove(PrefsTokenStorage::kKey));
            runTask(legacy.write(sealed));
        }

        ConsoleCapture console;
        ApiClient api(prefs);
        const auto loaded = runTask(api.loadCredentials());
        QVERIFY(loaded.has_value());
        QCOMPARE(loaded->password, QString("kc-pass"));
        // After loading, the keychain must hold the same sealed text and the file entry must be
        // gone, with exactly one "Moved" message.
        QCOMPARE(inKeychain(), std::optional(sealed));
        QCOMPARE(prefs.getString(PrefsTokenStorage::kKey), std::nullopt);
        QCOMPARE(console.startingWith("[API] Moved the stored credentials").size(), 1);

        // Moved once: the next start reads the keychain and has nothing more to move.
        console.clear();
        QVERIFY(runTask(ApiClient(prefs).loadCredentials()).has_value());
        QVERIFY(console.startingWith("[API] Moved").isEmpty());
    }

    // The first AuthService logs in inside its own block. The stale file entry copies the keychain
    // value, so logout has to clear both places for the last service to start signed out.
    void automaticLoginUsesTheKeychainAndLogoutClearsBothPlaces() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        {
            AuthService first(prefs);
            QVERIFY(runTask(first.login("kc@tunvexa.example", "kc-pass")));
        }
        QVERIFY(inKeychain().has_value());
        // A stale file entry as a failed earlier move could leave it.
        prefs.setString(PrefsTokenStorage::kKey, *inKeychain());

        AuthService restarted(prefs);
        runTask(restarted.initialize());
        QVERIFY(restarted.isAuthenticated());

        runTask(restarted.logout());
        QCOMPARE(inKeychain(), std::nullopt);
        QCOMPARE(prefs.getString(PrefsTokenStorage::kKey), std::nullopt);
        AuthService afterLogout(prefs);
        runTask(afterLogout.initialize());
        QVERIFY(!afterLogout.isAuthenticated());
    }
};

QTEST_GUILESS_MAIN(KeychainTokenStorageTest)
#include "test_keychain_token_storage.moc"
