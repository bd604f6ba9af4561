#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "account/auth_service.h"
#include "l10n/app_localizations.h"

class Clock;

// What the quota card needs to know of the account session, in plain values.
struct QuotaInputs {
    bool hasUser = false;
    qint64 usedBytes = 0;
    qint64 allowanceBytes = 0;
    std::optional<qint64> expiresAtEpochSeconds;
    QString packageName;  // empty when the session has none
    std::optional<QDateTime> nextDueDate;
};

// The quota card's figures before they are put into words.
struct QuotaFigures {
    double progress = 0;  // share of the allowance used, already clamped to 0...1
    qint64 usedBytes = 0;
    qint64 totalBytes = 1;
    QString packageName;
    std::optional<int> daysLeft;   // whole days until expiry, only when at least 1
    std::optional<int> resetDays;  // whole days until the monthly traffic reset
};

// Computes the quota card's figures at the local time `now`.
QuotaFigures computeQuotaFigures(const QuotaInputs& inputs, const QDateTime& now);

// Whole days from `now` until the next reset on day `dueDay` of a month: this month's if that local
// midnight is still ahead, otherwise next month's; a day past the month's end counts as its last day.
int daysUntilMonthlyReset(int dueDay, const QDateTime& now);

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
    void _recompute();

    Clock* clock_;
    QPointer<AuthService> auth_;
    QuotaInputs inputs_;
    QuotaFigures figures_;
    QPointer<AppLocalizations> l10n_;
};
