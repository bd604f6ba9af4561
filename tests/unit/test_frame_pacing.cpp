// The pacing as the client's main sets it up, before the application object exists.
#include <QVariantAnimation>
#include <QtTest>

#include "platform/frame_pacing.h"

class FramePacingTest : public QObject {
    Q_OBJECT

private slots:
    // Animations are stepped once per paced frame (Qt's own timer steps them every 16 ms), and still
    // last as long as they say and end on their last value.
    void animationsStepOncePerPacedFrameAndKeepTheirDuration() {
        QCOMPARE(qgetenv("QT_QPA_UPDATE_IDLE_TIME"), QByteArray::number(kAnimationFrameMilliseconds));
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
    QCoreApplication app(argc, argv);
    FramePacingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_frame_pacing.moc"
