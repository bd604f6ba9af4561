/*
 * Turns the connection state, the connected time and the localisation table into the button's
 * colours and texts. Each setter ignores a repeated value and emits only the signals whose
 * properties depend on it: a new state refreshes colours and texts, a new table refreshes texts,
 * and a new duration refreshes only the time.
 */
#include "home/power_button_model.h"

#include "home/home_tab_logic.h"
#include "theme/app_theme.h"

void PowerButtonModel::setState(ConnectionState::Value state) {
    if (state == state_) return;
    state_ = state;
    emit stateChanged();
    // The label and status line are worked out from the state too, so both notify signals fire.
    emit textsChanged();
}

void PowerButtonModel::setDurationMs(double ms) {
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
    return state_ == ConnectionState::Connected;
}

bool PowerButtonModel::isConnecting() const {
    return state_ == ConnectionState::Connecting;
}

QColor PowerButtonModel::circleColor() const {
    return isOn() ? AppTheme::brand() : AppTheme::surface();
}

QColor PowerButtonModel::ringColor() const {
    if (isOn()) {
        QColor c = AppTheme::surface();
        // When connected, the ring is the surface colour at 30% opacity over the brand-filled
        // circle.
        c.setAlphaF(0.3f);
        return c;
    }
    return isConnecting() ? AppTheme::brand() : AppTheme::divider();
}

QColor PowerButtonModel::contentColor() const {
    return isOn() ? AppTheme::surface() : AppTheme::brand();
}

QString PowerButtonModel::label() const {
    // With no table the texts are empty; QPointer also reads null once the table is destroyed.
    if (!l10n_) return {};
    switch (state_) {
        case ConnectionState::Connecting:
            return l10n_->powerConnecting();
        case ConnectionState::Connected:
            return l10n_->powerDisconnect();
        case ConnectionState::Disconnecting:
            return l10n_->powerDisconnecting();
        case ConnectionState::Disconnected:
            // Disconnected leaves the switch and shares the final return with any value the switch
            // does not list.
            break;
    }
    return l10n_->powerConnect();
}

QString PowerButtonModel::statusText() const {
    if (!l10n_) return {};
    switch (state_) {
        case ConnectionState::Connecting:
            return l10n_->statusConnecting();
        case ConnectionState::Connected:
            return l10n_->statusConnected();
        case ConnectionState::Disconnecting:
            return l10n_->statusDisconnecting();
        case ConnectionState::Disconnected:
            break;
    }
    return l10n_->statusNotConnected();
}

QString PowerButtonModel::durationText() const {
    // The double is truncated to whole milliseconds, e.g. 61500.9 becomes 61500, before
    // formatting.
    return formatDuration(qint64(durationMs_));
}
