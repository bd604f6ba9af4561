#include <QtTest>

#include "account/api_client.h"
#include "account/token_storage.h"
#include "console_capture.h"
#include "settings/preference_store.h"
#include "task_runner.h"
#include "test_environment.h"

// Where no keychain service runs (a bare session, CI), the sealed credentials stay in the preference
// file, the console says so once, and everything the keychain would do still works there.
class KeychainFallbackTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // No session bus at all: the state of a bare session.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tunvexa-no-bus");
    }

    void credentialsStaySealedInThePreferenceFile() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        ConsoleCapture console;
        ApiClient api(prefs);

        QCOMPARE(runTask(api.loadCredentials()).has_value(), false);
        runTask(api.saveCredentials("bare@tunvexa.example", "bare-pass"));
        const std::optional<QString> stored = prefs.getString(PrefsTokenStorage::kKey);
        QVERIFY(stored.has_value());
        QVERIFY(!stored->contains("bare-pass"));
        // Sealing with a key every client holds is no secret: the file's mode keeps others out.
        QCOMPARE(QFile::permissions(prefs.fileName()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                         QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        const auto loaded = runTask(api.loadCredentials());
        QVERIFY(loaded.has_value());
        QCOMPARE(loaded->password, QString("bare-pass"));

        runTask(api.clearAuth());
        QCOMPARE(prefs.getString(PrefsTokenStorage::kKey), std::nullopt);
        QCOMPARE(runTask(api.loadCredentials()).has_value(), false);

        const QStringList told = console.startingWith("[API] No system keychain");
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains("obfuscated") && told.first().contains("not encrypted"),
                 qPrintable(told.first()));
    }
};

QTEST_GUILESS_MAIN(KeychainFallbackTest)
#include "test_keychain_fallback.moc"
