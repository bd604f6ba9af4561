/*
 * Tests LoginForm::credentials: it returns a value only when neither raw field is empty. It then
 * sends the e-mail trimmed of surrounding whitespace and the password exactly as typed.
 */
#include <QtTest>

#include "login/login_screen_state.h"

class LoginFormTest : public QObject {
    Q_OBJECT
private slots:
    void credentials_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("sentEmail");
        QTest::addColumn<QString>("sentPassword");
        QTest::newRow("both empty") << ""
                                    << "" << false << ""
                                    << "";
        QTest::newRow("empty e-mail") << ""
                                      << "secret" << false << ""
                                      << "";
        QTest::newRow("empty password") << "a@b.c"
                                        << "" << false << ""
                                        << "";
        QTest::newRow("plain") << "a@b.c"
                               << "secret" << true << "a@b.c"
                               << "secret";
        QTest::newRow("e-mail trimmed, password kept") << "  a@b.c\t\n"
                                                       << " se cret " << true << "a@b.c"
                                                       << " se cret ";
        // The emptiness check runs on the untrimmed text, so three spaces pass. Trimming then
        // sends an empty e-mail.
        QTest::newRow("spaces-only e-mail passes and is sent empty") << "   "
                                                                     << "x" << true << ""
                                                                     << "x";
        // Password spaces are never trimmed, so a spaces-only password is both accepted and sent
        // unchanged.
        QTest::newRow("spaces-only password passes") << "a@b.c"
                                                     << "  " << true << "a@b.c"
                                                     << "  ";
    }
    void credentials() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, sent);
        const auto creds = LoginForm::credentials(email, password);
        QCOMPARE(creds.has_value(), sent);
        // Rows without credentials have nothing more to compare; QTEST reads the expected value
        // from the named column of the current row.
        if (!creds) return;
        QTEST(creds->email, "sentEmail");
        QTEST(creds->password, "sentPassword");
    }
};

QTEST_GUILESS_MAIN(LoginFormTest)
#include "test_login_form.moc"
