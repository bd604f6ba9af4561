#include "home/power_button_model.h"

#include "home/home_tab_logic.h"
#include "theme/app_theme.h"
#include "tunnel/vpn_status.h"

void PowerButtonModel::setState(int state) {
    if (state == state_) return;
    state_ = state;
    emit stateChanged();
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
    return static_cast<VpnConnectionState>(state_) == VpnConnectionState::connected;
}

bool PowerButtonModel::isConnecting() const {
    return static_cast<VpnConnectionState>(state_) == VpnConnectionState::connecting;
}

QColor PowerButtonModel::circleColor() const {
    return isOn() ? AppTheme::brand() : AppTheme::surface();
}

QColor PowerButtonModel::ringColor() const {
    if (isOn()) {
        QColor c = AppTheme::surface();
        c.setAlphaF(0.3f);
        return c;
    }
    return isConnecting() ? AppTheme::brand() : AppTheme::divider();
}

QColor PowerButtonModel::contentColor() const {
    return isOn() ? AppTheme::surface() : AppTheme::brand();
}

QString PowerButtonModel::label() const {
    if (!l10n_) return {};
    switch (static_cast<VpnConnectionState>(state_)) {
        case VpnConnectionState::connecting:
            return l10n_->powerConnecting();
        case VpnConnectionState::connected:
            return l10n_->powerDisconnect();
        case VpnConnectionState::disconnecting:
            return l10n_->powerDisconnecting();
        default:
            return l10n_->powerConnect();
    }
}

QString PowerButtonModel::statusText() const {
    if (!l10n_) return {};
    switch (static_cast<VpnConnectionState>(state_)) {
        case VpnConnectionState::connecting:
            return l10n_->statusConnecting();
        case VpnConnectionState::connected:
            return l10n_->statusConnected();
        case VpnConnectionState::disconnecting:
            return l10n_->statusDisconnecting();
        default:
            return l10n_->statusNotConnected();
    }
}

QString PowerButtonModel::durationText() const {
    return formatDuration(qint64(durationMs_));
}
