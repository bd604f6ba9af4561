#include "ui/power_button_model.h"

#include "ui/duration_text.h"

namespace {

enum Ordinal { kDisconnected = 0, kConnecting = 1, kConnected = 2, kDisconnecting = 3 };

const QColor kBrand(0xFF369BD7u);
const QColor kLightGrey(0xFFEEEEEEu);

}  // namespace

void PowerButtonModel::setState(int state) {
    if (state == state_) return;
    state_ = state;
    emit stateChanged();
}

void PowerButtonModel::setDurationMs(qint64 ms) {
    if (ms == durationMs_) return;
    durationMs_ = ms;
    emit durationChanged();
}

bool PowerButtonModel::isOn() const { return state_ == kConnected; }

bool PowerButtonModel::isConnecting() const { return state_ == kConnecting; }

QColor PowerButtonModel::circleColor() const { return isOn() ? kBrand : QColor(Qt::white); }

QColor PowerButtonModel::ringColor() const {
    if (isOn()) {
        QColor c(Qt::white);
        c.setAlphaF(0.3f);
        return c;
    }
    return isConnecting() ? kBrand : kLightGrey;
}

QColor PowerButtonModel::contentColor() const { return isOn() ? QColor(Qt::white) : kBrand; }

QString PowerButtonModel::durationText() const { return formatDuration(durationMs_); }
