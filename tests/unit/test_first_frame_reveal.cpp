#include <QQuickWindow>
#include <QtTest>
#include <atomic>

#include "platform/first_frame_reveal.h"

// The window appears with its first frame: it is transparent from the moment it is shown until a frame
// has been presented, and opaque from then on.
class FirstFrameRevealTest : public QObject {
    Q_OBJECT

private slots:
    void theWindowBecomesOpaqueOnlyAfterItsFirstFrame() {
        QQuickWindow window;
        window.resize(404, 858);
        window.setColor(Qt::white);
        // Frames may be presented on the render thread.
        std::atomic<int> frames{0};
        connect(
            &window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; }, Qt::DirectConnection);
        int framesWhenOpaque = -1;
        connect(&window, &QWindow::opacityChanged, this, [&](qreal opacity) {
            if (opacity == 1.0) framesWhenOpaque = frames.load();
        });

        showAfterFirstFrame(window);
        window.show();
        QCOMPARE(window.opacity(), 0.0);
        QTRY_COMPARE(window.opacity(), 1.0);
        QVERIFY2(framesWhenOpaque >= 1, "opaque before any frame was presented");

        // Later frames leave it alone: hiding and showing again does not make it transparent.
        window.hide();
        window.show();
        QCOMPARE(window.opacity(), 1.0);
    }
};

QTEST_MAIN(FirstFrameRevealTest)
#include "test_first_frame_reveal.moc"
