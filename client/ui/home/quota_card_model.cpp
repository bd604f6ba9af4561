/*
 * Turns the account session into the quota card's figures and words. computeQuotaFigures works out
 * bytes, share, days to expiry and days to reset from plain inputs at a given time, and the model
 * reruns it in _recompute whenever its inputs or clock change, then emits changed. Texts are built
 * on each read from the stored figures and the table, so a new table needs only the signal.
 */
#include "home/quota_card_model.h"

#include <algorithm>
#include <limits>

#include "core/clock.h"
#include "home/formatters.h"

namespace {

constexpr qint64 kSecondsPerDay = 24 * 60 * 60;

QDateTime localMidnightOfDay(int year, int month, int dueDay) {
    const QDate first(year, month, 1);
    // Clamps the due day into the month, so day 31 in a 30-day month resets on the 30th, and 0 or
    // less resets on the 1st.
    const int day = std::min(std::max(dueDay, 1), first.daysInMonth());
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime);
}

}  // namespace

int daysUntilMonthlyReset(int dueDay, const QDateTime& now) {
    const QDateTime localNow = now.toLocalTime();
    const QDate today = localNow.date();
    QDateTime candidate = localMidnightOfDay(today.year(), today.month(), dueDay);
    // A reset at exactly this instant counts as passed: due day 5 at 10:00 on the 5th counts on to
    // the 5th of next month.
    if (candidate <= localNow) {
        // Stepping from the 1st keeps addMonths from clipping a late day; the due day is clamped
        // again for the new month.
        const QDate nextMonth = QDate(today.year(), today.month(), 1).addMonths(1);
        candidate = localMidnightOfDay(nextMonth.year(), nextMonth.month(), dueDay);
    }
    // Truncates to whole days: 1.9 days ahead gives 1.
    return static_cast<int>(localNow.secsTo(candidate) / kSecondsPerDay);
}

QuotaFigures computeQuotaFigures(const QuotaInputs& inputs, const QDateTime& now) {
    QuotaFigures figures;
    figures.usedBytes = inputs.hasUser ? inputs.usedBytes : 0;
    // With no user, used is 0 and total 1, so the share comes out 0.
    figures.totalBytes = inputs.hasUser ? inputs.allowanceBytes : 1;
    // A zero or negative allowance gives share 0 instead of a division by zero.
    const double share = figures.totalBytes > 0 ? static_cast<double>(figures.usedBytes) /
                                                      static_cast<double>(figures.totalBytes)
                                                : 0.0;
    // Usage over the allowance shows a full bar: 12 GB of 10 GB gives 1.0.
    figures.progress = std::clamp(share, 0.0, 1.0);
    figures.packageName = inputs.packageName.isEmpty() ? QStringLiteral("--") : inputs.packageName;

    if (inputs.hasUser && inputs.expiresAtEpochSeconds) {
        const QDateTime expiry = QDateTime::fromSecsSinceEpoch(*inputs.expiresAtEpochSeconds).toLocalTime();
        // Integer division truncates toward zero, so an expiry in the past never reaches 1.
        const qint64 days = now.secsTo(expiry) / kSecondsPerDay;
        // Under a day, or past, leaves daysLeft empty; the cap keeps a far expiry within int.
        if (days >= 1)
            figures.daysLeft = static_cast<int>(std::min<qint64>(days, std::numeric_limits<int>::max()));
    }
    if (inputs.nextDueDate && inputs.nextDueDate->isValid())
        figures.resetDays = daysUntilMonthlyReset(inputs.nextDueDate->toLocalTime().date().day(), now);
    return figures;
}

// Computes once at construction, so the getters give the no-user figures before any input arrives.
QuotaCardModel::QuotaCardModel(QObject* parent) : QObject(parent), clock_(&Clock::system()) {
    _recompute();
}

void QuotaCardModel::setClock(Clock& clock) {
    clock_ = &clock;
    _recompute();
}

void QuotaCardModel::setInputs(const QuotaInputs& inputs) {
    inputs_ = inputs;
    _recompute();
}

void QuotaCardModel::setAuth(AuthService* auth) {
    if (auth == auth_) return;
    // Drops every connection from the old session so its changes no longer reach this card.
    if (auth_) disconnect(auth_, nullptr, this, nullptr);
    auth_ = auth;
    if (auth_) connect(auth_, &Observable::changed, this, [this] { setInputs(inputsOf(*auth_)); });
    // Reads the new session at once, or falls back to empty inputs when it is cleared.
    setInputs(auth_ ? inputsOf(*auth_) : QuotaInputs{});
}

QuotaInputs QuotaCardModel::inputsOf(const AuthService& auth) {
    QuotaInputs in;
    if (const auto& user = auth.user()) {
        in.hasUser = true;
        in.usedBytes = user->u;
        in.allowanceBytes = user->transferEnable;
        in.expiresAtEpochSeconds = user->expiredAt;
    }
    in.packageName = auth.packageName().value_or(QString());
    in.nextDueDate = auth.nextDueDate();
    return in;
}

void QuotaCardModel::setL10n(AppLocalizations* l10n) {
    if (l10n == l10n_) return;
    l10n_ = l10n;
    // The figures do not depend on the table, so no recompute; the signal makes the texts be read
    // again.
    emit changed();
}

void QuotaCardModel::_recompute() {
    figures_ = computeQuotaFigures(inputs_, clock_->now());
    emit changed();
}

QString QuotaCardModel::usedText() const {
    if (!l10n_) return {};
    return l10n_->used() + QLatin1Char(' ') + Formatters::formatBytes(figures_.usedBytes);
}

QString QuotaCardModel::totalText() const {
    if (!l10n_) return {};
    return l10n_->total() + QLatin1Char(' ') + Formatters::formatBytes(figures_.totalBytes);
}

QString QuotaCardModel::resetText() const {
    // No reset line when the due date was missing or invalid.
    if (!l10n_ || !figures_.resetDays) return {};
    return l10n_->resetIn(*figures_.resetDays);
}
