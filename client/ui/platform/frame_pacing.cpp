#include "platform/frame_pacing.h"

#include <QAnimationDriver>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <QtGlobal>

namespace {

// Steps the application's animations once per paced frame while any runs, and not at all otherwise.
// The time an animation is at still comes from the driver's clock, so animations last as long as before.
class PacedAnimationDriver : public QAnimationDriver {
public:
    explicit PacedAnimationDriver(QObject* parent) : QAnimationDriver(parent) {
        ticks_.setTimerType(Qt::PreciseTimer);
        ticks_.setInterval(kAnimationFrameMilliseconds);
        QObject::connect(&ticks_, &QTimer::timeout, this, [this] { advance(); });
    }

protected:
    void start() override {
        QAnimationDriver::start();
        ticks_.start();
    }
    void stop() override {
        ticks_.stop();
        QAnimationDriver::stop();
    }

private:
    QTimer ticks_;
};

void installPacedAnimationDriver() {
    // Owned by the application, which the driver's timer needs anyway.
    (new PacedAnimationDriver(QCoreApplication::instance()))->install();
}

// Another Qt Quick back-end, or a threaded render loop, installs an animation driver of its own, paced
// by the screen; the first one installed would be the only one.
bool anotherRendererChosen() {
    const QByteArray backend = qgetenv("QT_QUICK_BACKEND");
    return (!backend.isEmpty() && backend != "software") || qgetenv("QSG_RENDER_LOOP") == "threaded";
}

// Lets a window's update request through once the gap since its last frame has passed; one inside the
// gap is dropped and asked for again when the gap ends.
class FrameCap : public QObject {
public:
    explicit FrameCap(QWindow& window) : QObject(&window), window_(window) {
        deferred_.setSingleShot(true);
        deferred_.setTimerType(Qt::PreciseTimer);
        connect(&deferred_, &QTimer::timeout, this, [this] { window_.requestUpdate(); });
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_ || event->type() != QEvent::UpdateRequest) return false;
        const qint64 sinceLast = lastFrame_.isValid() ? lastFrame_.elapsed() : kShortestFrameGapMilliseconds;
        if (sinceLast >= kShortestFrameGapMilliseconds) {
            lastFrame_.start();
            return false;
        }
        if (!deferred_.isActive()) deferred_.start(int(kShortestFrameGapMilliseconds - sinceLast));
        return true;
    }

private:
    QWindow& window_;
    QElapsedTimer lastFrame_;
    QTimer deferred_;
};

// Set once paceAnimationFrames paces the frames itself.
bool framesPaced = false;

}  // namespace

void paceAnimationFrames() {
    if (qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) return;
    if (anotherRendererChosen()) {
        qputenv("QT_QPA_UPDATE_IDLE_TIME", QByteArray::number(kAnimationFrameMilliseconds));
        return;
    }
    qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    // Called by the application object's constructor (at once when one exists already).
    qAddPreRoutine(installPacedAnimationDriver);
    framesPaced = true;
}

void capFrameRate(QWindow& window) {
    if (framesPaced) new FrameCap(window);
}
