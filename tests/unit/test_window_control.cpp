/*
 * Tests how start-up shapes the main window through WindowControl and how the shell reacts. The
 * checks cover the fixed size and title, the missing maximize button, staying hidden until the
 * first frame, and close and minimize hiding the window rather than closing it. The last test
 * shows that a control left without that setup lets close through. ShapedWindow runs
 * setUpMainWindow and then attaches the shell, as start-up does.
 */
#include <QQuickWindow>
#include <QtTest>

#include "platform/window_control.h"
#include "shell/vpn_client_app_state.h"
#include "startup.h"

// The main window as start-up shapes it, with the shell listening to it.
class WindowControlTest : public QObject {
    Q_OBJECT

    struct ShapedWindow {
        // Members are built in declaration order, so the window exists before the control takes
        // its address and is destroyed after it.
        QQuickWindow window;
        WindowControl control{&window};
        VpnClientAppState shell;
        ShapedWindow() {
            setUpMainWindow(control);
            shell.attachWindow(&control);
        }
    };

private slots:
    void windowHasItsFixedShapeAndTitle() {
        ShapedWindow w;
        // Size, minimum and maximum are all 404×858, so the window cannot be resized.
        QCOMPARE(w.window.size(), QSize(404, 858));
        QCOMPARE(w.window.minimumSize(), QSize(404, 858));
        QCOMPARE(w.window.maximumSize(), QSize(404, 858));
        QCOMPARE(w.window.title(), "Tunvexa");
        QVERIFY(!(w.window.flags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.window.flags() & Qt::WindowCloseButtonHint);
        w.control.setSize(QSize(800, 600));  // later requests keep the window fixed
        QCOMPARE(w.window.minimumSize(), w.window.maximumSize());
    }

    void windowStaysHiddenUntilTheFirstFrameThenShowsOnce() {
        ShapedWindow w;
        QVERIFY(!w.window.isVisible());
        // Only the first onFirstFrame shows the window. The second call, made after a hide, leaves
        // it hidden.
        w.shell.onFirstFrame();
        QVERIFY(w.window.isVisible());
        w.control.hide();
        w.shell.onFirstFrame();
        QVERIFY(!w.window.isVisible());
    }

    void closeButtonHidesInsteadOfClosing() {
        ShapedWindow w;
        w.control.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QSignalSpy closing(&w.window, &QQuickWindow::closing);
        // close() is refused, closing is never emitted, and the window only hides.
        QVERIFY(!w.window.close());
        QVERIFY(!w.window.isVisible());
        QCOMPARE(closing.count(), 0);
        QVERIFY(w.window.handle());  // still there, ready to be shown again
        w.control.show();
        QVERIFY(w.window.isVisible());
    }

    void minimizeHidesAndShowRestores() {
        ShapedWindow w;
        w.control.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        w.window.setWindowStates(Qt::WindowMinimized);
        // QTRY_VERIFY polls because hiding on minimize is not done by the time setWindowStates
        // returns.
        QTRY_VERIFY(!w.window.isVisible());
        w.control.show();
        QVERIFY(w.window.isVisible());
        // show() also clears the minimized state, not just visibility.
        QVERIFY(!(w.window.windowStates() & Qt::WindowMinimized));
    }

    // With only ensureInitialized and no setUpMainWindow, close succeeds and closeRequested stays
    // silent, so close interception comes from the start-up setup.
    void withoutPreventCloseTheWindowCloses() {
        QQuickWindow window;
        WindowControl control(&window);
        control.ensureInitialized();
        QSignalSpy requested(&control, &WindowControl::closeRequested);
        control.show();
        QVERIFY(window.close());
        QCOMPARE(requested.count(), 0);
    }
};

// QTEST_MAIN rather than the GUI-less form, because a QQuickWindow needs a GUI application.
QTEST_MAIN(WindowControlTest)
#include "test_window_control.moc"
