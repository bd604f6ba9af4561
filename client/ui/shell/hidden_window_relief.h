#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>

class QQmlEngine;
class QWindow;

// Once the window has stayed hidden for `delay` (time for the scene graph to let go of its textures),
// collects the interface's garbage and hands the freed memory back to the system: the client spends
// most of its life hidden behind the tray icon and should be small there.
class HiddenWindowRelief : public QObject {
    Q_OBJECT
public:
    HiddenWindowRelief(QWindow* window, QQmlEngine* engine, std::chrono::milliseconds delay,
                       std::function<void()> release);

private:
    void _relieve();

    QPointer<QWindow> window_;
    QPointer<QQmlEngine> engine_;
    std::function<void()> release_;
    QTimer timer_;
};
