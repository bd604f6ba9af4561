/*
 * Hides the window by opacity, then restores it once, after the first frame swap.
 */
#include "platform/first_frame_reveal.h"

#include <QQuickWindow>

void showAfterFirstFrame(QQuickWindow& window) {
    window.setOpacity(0.0);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&window] { window.setOpacity(1.0); },
        Qt::SingleShotConnection);
}
