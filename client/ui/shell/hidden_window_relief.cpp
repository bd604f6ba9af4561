/*
 * Parented to the window, it restarts a single-shot timer each time the window hides and stops it
 * when the window is shown. On timeout it collects the engine's garbage, trims its component cache
 * and calls `release`.
 */
#include "shell/hidden_window_relief.h"

#include <QQmlEngine>
#include <QWindow>

HiddenWindowRelief::HiddenWindowRelief(QWindow* window, QQmlEngine* engine, std::chrono::milliseconds delay,
                                       std::function<void()> release)
    : QObject(window), window_(window), engine_(engine), release_(std::move(release)) {
    timer_.setSingleShot(true);
    timer_.setInterval(delay);
    connect(&timer_, &QTimer::timeout, this, &HiddenWindowRelief::_relieve);
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible)
            timer_.stop();
        else
            timer_.start();
    });
}

void HiddenWindowRelief::_relieve() {
    // Does nothing if the window is gone or visible again.
    if (!window_ || window_->isVisible()) return;
    if (engine_) {
        engine_->collectGarbage();
        engine_->trimComponentCache();
    }
    release_();
}
