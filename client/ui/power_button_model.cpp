/*
 * Derives the connect button's colours and texts from a connection-state ordinal on each read,
 * storing nothing derived. Setters return early on an unchanged value, so bindings are notified
 * only on a real change; a state or localization change also notifies the texts.
 */
#include "ui/power_button_model.h"

#include "ui/duration_text.h"
#include "ui/theme/app_theme.h"

namespace {

// Ordinals of VpnConnectionState.
enum Ordinal { kDisconnected = 0, kConnecting = 1, kConnected = 2, kDisconnecting = 3 };

}  // namespace

void PowerButtonModel::setState(int state) {
    if (state == state_) return;
    state_ = state;
    emit stateChanged();
    emit textsChanged();
}

void PowerButtonModel::setDurationMs(qint64 ms) {
    if (ms == durationMs_) return;
    durationMs_ = ms;
    emit durationChanged();
}

void PowerButtonModel::setL10n(AppLocalizations* l10n) {
    if (l10n == l10n_) return;
    l10n_ = l10n;
    emit l10nChanged();
    emit textsChanged();
}

bool PowerButtonModel::isOn() const {
    return state_ == kConnected;
}

bool PowerButtonModel::isConnecting() const {
    return state_ == kConnecting;
}

QColor PowerButtonModel::circleColor() const {
    // Filled with the brand colour only when connected; every other state shows the surface
    // colour.
    return isOn() ? AppTheme::brand() : AppTheme::surface();
}

QColor PowerButtonModel::ringColor() const {
    if (isOn()) {
        QColor c = AppTheme::surface();
        // Connected: the ring is the surface colour at 30 % opacity over the brand fill.
        c.setAlphaF(0.3f);
        return c;
    }
    return isConnecting() ? AppTheme::brand() : AppTheme::divider();
}

QColor PowerButtonModel::contentColor() const {
    return isOn() ? AppTheme::surface() : AppTheme::brand();
}

QString PowerButtonModel::label() const {
    // Without localizations the text is empty, with no fallback language.
    if (!l10n_) return {};
    switch (state_) {
        case kConnecting:
            return l10n_->powerConnecting();
        case kConnected:
            return l10n_->powerDisconnect();
        case kDisconnecting:
            return l10n_->powerDisconnecting();
        // Ordinal 0 and any value outside 1 to 3 show the connect text.
        default:
            return l10n_->powerConnect();
    }
}

QString PowerButtonModel::statusText() const {
    if (!l10n_) return {};
    switch (state_) {
        case kConnecting:
            return l10n_->statusConnecting();
        case kConnected:
            return l10n_->statusConnected();
        case kDisconnecting:
            return l10n_->statusDisconnecting();
        default:
            return l10n_->statusNotConnected();
    }
}

QString PowerButtonModel::durationText() const {
    return formatDuration(durationMs_);
}
