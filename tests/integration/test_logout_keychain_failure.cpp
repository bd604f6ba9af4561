#include <QCoreApplication>
#include <QtTest>

#include "account/auth_service.h"
#include "account/token_storage.h"
#include "secret_service_session.h"
#include "settings/preference_store.h"
#include "signed_in_account.h"
#include "task_runner.h"
#include "test_environment.h"

// A logout whose keychain refuses to forget the credentials: with them still stored, the next start would
// sign in again, so the logout fails the way a preference file that refuses the removal makes it fail.
// A process of its own: the Secret Service it ends stays ended for every later call of the process.
class LogoutKeychainFailureTest : public QObject {
    Q_OBJECT

    SecretServiceSession secrets_;

private slots:
    void initTestCase() {
        if (!secrets_.start())
            QSKIP(qPrintable("no Secret Service could be started here: " + secrets_.errorString()));
    }

    void aKeychainThatRefusesTheRemovalFailsTheLogout() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        AuthService auth(prefs);
        SignedInAccount account;
        QVERIFY2(account.signIn(auth), qPrintable(account.errorString()));
        QVERIFY(auth.isAuthenticated());

        secrets_.stopSecretService();
        const QString raised = raisedBy(auth.logout());
        QVERIFY2(raised.contains("could not be removed from the system keychain"), qPrintable(raised));
        QVERIFY(auth.isAuthenticated());
        // Nothing of the credentials is left where the client could still remove it itself.
        QCOMPARE(prefs.getString(PrefsTokenStorage::kKey), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(LogoutKeychainFailureTest)
#include "test_logout_keychain_failure.moc"
