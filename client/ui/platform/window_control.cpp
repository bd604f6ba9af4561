/*
 * Applies size limits, title-bar flags, visibility and close behaviour to one QWindow held through
 * a QPointer, so every method does nothing once the window is gone. Close and minimize watching
 * begins only when ensureInitialized installs this object as an event filter and subscribes to
 * state changes; until then neither signal is emitted. The resizable and maximizable fields let
 * _applyFlags rebuild the whole flag set on each change.
 */
#include "platform/window_control.h"

#include <QCloseEvent>
#include <QEvent>

WindowControl::WindowControl(QWindow* window, QObject* parent) : QObject(parent), window_(window) {}

WindowControl::~WindowControl() {
    // Removes the filter only when ensureInitialized installed it.
    if (window_ && initialized_) window_->removeEventFilter(this);
}

void WindowControl::ensureInitialized() {
    // The flag makes repeat calls return here, so the filter and the connection are added only
    // once.
    if (initialized_ || !window_) return;
    initialized_ = true;
    window_->installEventFilter(this);
    connect(window_, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        // Only entering the minimized state is forwarded.
        if (state == Qt::WindowMinimized) emit minimizeRequested();
    });
}

void WindowControl::setMinimumSize(QSize size) {
    if (window_) window_->setMinimumSize(size);
}

void WindowControl::setMaximumSize(QSize size) {
    if (window_) window_->setMaximumSize(size);
}

void WindowControl::setSize(QSize size) {
    if (!window_) return;
    if (!resizable_) {
        // A fixed window is kept fixed at whatever size it is given.
        window_->setMinimumSize(size);
        window_->setMaximumSize(size);
    }
    window_->resize(size);
}

void WindowControl::setMaximizable(bool maximizable) {
    maximizable_ = maximizable;
    _applyFlags();
}

void WindowControl::setResizable(bool resizable) {
    resizable_ = resizable;
    if (!resizable && window_) {
        // Freezes the current size as both limits; turning resizable back on does not clear them.
        window_->setMinimumSize(window_->size());
        window_->setMaximumSize(window_->size());
    }
    _applyFlags();
}

void WindowControl::setPreventClose(bool prevent) {
    preventClose_ = prevent;
}

void WindowControl::setTitle(const QString& title) {
    if (window_) window_->setTitle(title);
}

void WindowControl::show() {
    if (!window_) return;
    // Clears the minimized state before showing, so a minimized window comes back at normal size.
    if (window_->windowStates() & Qt::WindowMinimized) window_->setWindowStates(Qt::WindowNoState);
    window_->show();
    window_->raise();
    focus();
}

void WindowControl::hide() {
    if (window_) window_->hide();
}

void WindowControl::focus() {
    if (window_) window_->requestActivate();
}

void WindowControl::_applyFlags() {
    if (!window_) return;
    // Window managers honour the absence of the maximize button only with a customized title bar.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                            Qt::WindowCloseButtonHint;
    if (maximizable_) flags |= Qt::WindowMaximizeButtonHint;
    if (!resizable_) flags |= Qt::MSWindowsFixedSizeDialogHint;
    window_->setFlags(flags);
}

bool WindowControl::eventFilter(QObject* watched, QEvent* event) {
    // Swallows the close only for the watched window while preventClose_ is set; returning true
    // stops Qt from acting on it.
    if (watched == window_ && event->type() == QEvent::Close && preventClose_) {
        event->ignore();
        emit closeRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
