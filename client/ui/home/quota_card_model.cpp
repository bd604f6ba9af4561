#include "ui/quota_card_model.h"

#include "core/clock.h"
#include "utils/formatters.h"

QuotaCardModel::QuotaCardModel(QObject* parent) : QObject(parent), clock_(&Clock::system()) {
    recompute();
}

void QuotaCardModel::setClock(Clock& clock) {
    clock_ = &clock;
    recompute();
}

void QuotaCardModel::setInputs(const QuotaInputs& inputs) {
    inputs_ = inputs;
    recompute();
}

void QuotaCardModel::setAuth(AuthService* auth) {
    if (auth == auth_) return;
    if (auth_) disconnect(auth_, nullptr, this, nullptr);
    auth_ = auth;
    if (auth_) connect(auth_, &Observable::changed, this, [this] { setInputs(inputsOf(*auth_)); });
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
    emit changed();
}

void QuotaCardModel::recompute() {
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
    if (!l10n_ || !figures_.resetDays) return {};
    return l10n_->resetIn(*figures_.resetDays);
}
