#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include "l10n/app_localizations.h"
#include "services/auth_service.h"
#include "services/subscription_service.h"
#include "ui/login_form.h"

// The login screen's submit: checks both fields, sends the trimmed e-mail and the password to the
// account session and, once signed in, hands the account's servers to the node list.
class LoginScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AuthService* auth READ auth WRITE setAuth NOTIFY servicesChanged)
    Q_PROPERTY(
        SubscriptionService* subscription READ subscription WRITE setSubscription NOTIFY servicesChanged)
    Q_PROPERTY(AppLocalizations* l10n READ l10n WRITE setL10n NOTIFY validationChanged)
    // The messages of the last failed check, attached to the fields; empty when the field passed.
    Q_PROPERTY(QString emailMessage READ emailMessage NOTIFY validationChanged)
    Q_PROPERTY(QString passwordMessage READ passwordMessage NOTIFY validationChanged)

public:
    using QObject::QObject;

    AuthService* auth() const { return auth_; }
    void setAuth(AuthService* auth);
    SubscriptionService* subscription() const { return subscription_; }
    void setSubscription(SubscriptionService* subscription);
    AppLocalizations* l10n() const { return l10n_; }
    void setL10n(AppLocalizations* l10n);

    QString emailMessage() const;
    QString passwordMessage() const;

    // Runs the checks and, when both fields pass, starts the login without waiting for it. False when
    // a check failed and nothing was sent.
    Q_INVOKABLE bool handleLogin(const QString& email, const QString& password);

    // The login itself and the hand-over of the servers. It uses only the two services, never the
    // screen, which the shell replaces as soon as the session reports itself signed in.
    static QCoro::Task<bool> login(QPointer<AuthService> auth, QPointer<SubscriptionService> subscription,
                                   LoginCredentials credentials);

signals:
    void servicesChanged();
    void validationChanged();

private:
    QPointer<AuthService> auth_;
    QPointer<SubscriptionService> subscription_;
    QPointer<AppLocalizations> l10n_;
    bool emailFailed_ = false;
    bool passwordFailed_ = false;
};
