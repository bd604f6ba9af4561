/*
 * Works out the quota figures from plain session values and a time: the share of the allowance
 * used, a placeholder package name, whole days to expiry and whole days to the next monthly reset.
 * No state is kept, so the same inputs and time always give the same figures.
 */
#include "ui/quota_figures.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kSecondsPerDay = 24 * 60 * 60;

QDateTime localMidnightOfDay(int year, int month, int dueDay) {
    const QDate first(year, month, 1);
    // Day 31 in February becomes the 28th or 29th; 0 or less becomes the 1st.
    const int day = std::min(std::max(dueDay, 1), first.daysInMonth());
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime);
}

}  // namespace

int daysUntilMonthlyReset(int dueDay, const QDateTime& now) {
    const QDateTime localNow = now.toLocalTime();
    const QDate today = localNow.date();
    QDateTime candidate = localMidnightOfDay(today.year(), today.month(), dueDay);
    // Equal counts as passed, so the reset moves to next month.
    if (candidate <= localNow) {
        const QDate nextMonth = QDate(today.year(), today.month(), 1).addMonths(1);
        candidate = localMidnightOfDay(nextMonth.year(), nextMonth.month(), dueDay);
    }
    // Truncated: 2 days 23 hours gives 2.
    return static_cast<int>(localNow.secsTo(candidate) / kSecondsPerDay);
}

QuotaFigures computeQuotaFigures(const QuotaInputs& inputs, const QDateTime& now) {
    QuotaFigures figures;
    figures.usedBytes = inputs.hasUser ? inputs.usedBytes : 0;
    figures.totalBytes = inputs.hasUser ? inputs.allowanceBytes : 1;
    const double share = figures.totalBytes > 0 ? static_cast<double>(figures.usedBytes) /
                                                      static_cast<double>(figures.totalBytes)
                                                : 0.0;
    figures.progress = std::clamp(share, 0.0, 1.0);
    // An empty name shows as "--".
    figures.packageName = inputs.packageName.isEmpty() ? QStringLiteral("--") : inputs.packageName;

    if (inputs.hasUser && inputs.expiresAtEpochSeconds) {
        const QDateTime expiry = QDateTime::fromSecsSinceEpoch(*inputs.expiresAtEpochSeconds).toLocalTime();
        // Integer division truncates toward zero, so an expiry in the past never reaches 1.
        const qint64 days = now.secsTo(expiry) / kSecondsPerDay;
        // A past expiry gives zero or a negative count and leaves daysLeft empty.
        if (days >= 1)
            figures.daysLeft = static_cast<int>(std::min<qint64>(days, std::numeric_limits<int>::max()));
    }
    if (inputs.nextDueDate && inputs.nextDueDate->isValid())
        figures.resetDays = daysUntilMonthlyReset(inputs.nextDueDate->toLocalTime().date().day(), now);
    return figures;
}
