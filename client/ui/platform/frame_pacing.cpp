#include "platform/frame_pacing.h"

#include <QAnimationDriver>
#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>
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

}  // namespace

void paceAnimationFrames() {
    if (qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) return;
    qputenv("QT_QPA_UPDATE_IDLE_TIME", QByteArray::number(kAnimationFrameMilliseconds));
    // Called by the application object's constructor (at once when one exists already).
    if (!anotherRendererChosen()) qAddPreRoutine(installPacedAnimationDriver);
}
