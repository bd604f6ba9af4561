#include "platform/frame_pacing.h"

#include <QByteArray>
#include <QtGlobal>

void paceAnimationFrames() {
    if (qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) return;
    // Rounded up, so the rate stays at or below the goal.
    constexpr int kFrameMilliseconds = (1000 + kAnimationFramesPerSecond - 1) / kAnimationFramesPerSecond;
    qputenv("QT_QPA_UPDATE_IDLE_TIME", QByteArray::number(kFrameMilliseconds));
}
