#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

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
