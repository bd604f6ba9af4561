// The pacing as the client's main sets it up, before the application object exists.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>
#include <QtTest>

#include "platform/frame_pacing.h"

// Counts the frames its update requests would draw: those the frame cap lets through.
class CountingWindow : public QWindow {
public:
    int frames = 0;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) ++frames;
        return QWindow::event(event);
    }
};

class FramePacingTest : public QObject {
    Q_OBJECT

private slots:
    // Animations are stepped once per paced frame (Qt's own timer steps them every 16 ms), and still
    // last as long as they say and end on their last value.
    void animationsStepOncePerPacedFrameAndKeepTheirDuration() {
        // Each step is drawn at once: the paced driver, not Qt's update timer, sets the rate.
        QCOMPARE(qgetenv("QT_QPA_UPDATE_IDLE_TIME"), QByteArray("0"));
        constexpr int kDuration = 10 * kAnimationFrameMilliseconds;
        QVariantAnimation animation;
        animation.setStartValue(0);
        animation.setEndValue(kDuration);
        animation.setDuration(kDuration);
        int steps = 0;
        connect(&animation, &QVariantAnimation::valueChanged, this, [&steps] { ++steps; });
        QElapsedTimer clock;
        clock.start();
        animation.start();
        QTRY_COMPARE_WITH_TIMEOUT(animation.state(), QAbstractAnimation::Stopped, 10000);
        QVERIFY2(clock.elapsed() >= kDuration, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(animation.currentValue().toInt(), kDuration);
        // The start value, one per frame, and the end value at most; a busy machine gives fewer.
        QVERIFY2(steps <= 12, qPrintable(QString("%1 steps").arg(steps)));
    }

    // Requests as fast as the event loop turns draw no two frames within the shortest gap, and the last
    // request, though inside a gap, is drawn when that gap ends.
    void burstsOfRequestsAreDrawnNoFasterThanTheCap() {
        CountingWindow window;
        window.create();
        capFrameRate(window);
        QTimer requests;
        connect(&requests, &QTimer::timeout, &window, &QWindow::requestUpdate);
        QElapsedTimer clock;
        clock.start();
        requests.start(0);
        QTest::qWait(20 * kShortestFrameGapMilliseconds);
        requests.stop();
        const qint64 elapsed = clock.elapsed();
        const int framesDuringBurst = window.frames;
        QVERIFY2(framesDuringBurst >= 1 && framesDuringBurst <= elapsed / kShortestFrameGapMilliseconds + 1,
                 qPrintable(QString("%1 frames in %2 ms").arg(framesDuringBurst).arg(elapsed)));
        QTRY_VERIFY_WITH_TIMEOUT(window.frames > framesDuringBurst, 5000);
    }

    // A value the user set is kept.
    void userSettingIsKept() {
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "5");
        paceAnimationFrames();
        QCOMPARE(qgetenv("QT_QPA_UPDATE_IDLE_TIME"), QByteArray("5"));
    }
};

int main(int argc, char* argv[]) {
    qunsetenv("QT_QPA_UPDATE_IDLE_TIME");
    paceAnimationFrames();
    QGuiApplication app(argc, argv);
    FramePacingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_frame_pacing.moc"
