#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "l10n/app_localizations.h"
#include "tunnel/connection_controller.h"

// What the login form sends once both fields pass their checks.
struct LoginCredentials {
    QString email;
    QString password;
};

// Checks of the login form. A field fails only when it holds no characters at all; white space
// counts as content.
struct LoginForm {
    static bool emailAccepted(const QString& email) { return !email.isEmpty(); }
    static bool passwordAccepted(const QString& password) { return !password.isEmpty(); }

    // The credentials to send, or nothing when a field fails: the e-mail without surrounding white
    // space, the password exactly as typed.
    static std::optional<LoginCredentials> credentials(const QString& email, const QString& password);
};

// The login screen's submit: checks both fields and hands the trimmed e-mail and the password to the
// connection controller's login, which signs in and hands the account's servers to the node list.
class LoginScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ConnectionController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(AppLocalizations* l10n READ l10n WRITE setL10n NOTIFY validationChanged)
    // The messages of the last failed check, attached to the fields; empty when the field passed.
    Q_PROPERTY(QString emailMessage READ emailMessage NOTIFY validationChanged)
    Q_PROPERTY(QString passwordMessage READ passwordMessage NOTIFY validationChanged)

public:
    using QObject::QObject;

    // What Enter in one of the two fields does.
    enum EnterStep { Submit, FocusEmail, FocusPassword };
    Q_ENUM(EnterStep)

    ConnectionController* controller() const { return controller_; }
    void setController(ConnectionController* controller);
    AppLocalizations* l10n() const { return l10n_; }
    void setL10n(AppLocalizations* l10n);

    QString emailMessage() const;
    QString passwordMessage() const;

    // Runs the checks and, when both fields pass, starts the login without waiting for it (it outlives
    // the screen, which the shell replaces as soon as the session reports itself signed in). False when
    // a check failed and nothing was sent.
    Q_INVOKABLE bool handleLogin(const QString& email, const QString& password);

    // Enter moves the keyboard to the other field while that one is empty, so what is typed next lands
    // where the user means it (a submit would keep the keyboard where it is); else it submits.
    Q_INVOKABLE EnterStep enterInEmail(const QString& password) const;
    Q_INVOKABLE EnterStep enterInPassword(const QString& email) const;

signals:
    void controllerChanged();
    void validationChanged();

private:
    QPointer<ConnectionController> controller_;
    QPointer<AppLocalizations> l10n_;
    bool emailFailed_ = false;
    bool passwordFailed_ = false;
};
