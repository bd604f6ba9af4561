#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "l10n/app_localizations.h"
#include "services/auth_service.h"
#include "ui/quota_figures.h"

class Clock;

// The quota card's inputs in words, computed from the account session whenever it notifies: package
// name, share used, used and total traffic, the reset line and the days until expiry, in the language
// of the current table.
class QuotaCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AuthService* auth READ auth WRITE setAuth NOTIFY changed)
    Q_PROPERTY(AppLocalizations* l10n READ l10n WRITE setL10n NOTIFY changed)
    Q_PROPERTY(QString packageName READ packageName NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString usedText READ usedText NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    // Empty when there is no due date.
    Q_PROPERTY(QString resetText READ resetText NOTIFY changed)
    // -1 when no expiry line is shown.
    Q_PROPERTY(int daysLeft READ daysLeft NOTIFY changed)

public:
    explicit QuotaCardModel(QObject* parent = nullptr);

    // The clock that says what "now" is; the system clock unless a test gives another.
    void setClock(Clock& clock);
    void setInputs(const QuotaInputs& inputs);

    AuthService* auth() const { return auth_; }
    void setAuth(AuthService* auth);
    // What the quota card reads of the session.
    static QuotaInputs inputsOf(const AuthService& auth);

    AppLocalizations* l10n() const { return l10n_; }
    void setL10n(AppLocalizations* l10n);

    QString packageName() const { return figures_.packageName; }
    double progress() const { return figures_.progress; }
    QString usedText() const;
    QString totalText() const;
    QString resetText() const;
    int daysLeft() const { return figures_.daysLeft.value_or(-1); }

signals:
    void changed();

private:
    void recompute();

    Clock* clock_;
    QPointer<AuthService> auth_;
    QuotaInputs inputs_;
    QuotaFigures figures_;
    QPointer<AppLocalizations> l10n_;
};
