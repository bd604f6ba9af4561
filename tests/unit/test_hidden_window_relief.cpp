// The hidden window's memory relief: it runs once the window has stayed hidden for the delay, not while
// the window is shown, and not when the window comes back before the delay is over.

#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

#include "shell/hidden_window_relief.h"

using namespace std::chrono_literals;

class HiddenWindowReliefTest : public QObject {
    Q_OBJECT
private slots:
    void runsOnceAfterStayingHidden() {
        QQuickView view;
        int releases = 0;
        new HiddenWindowRelief(&view, view.engine(), 20ms, [&] { ++releases; });
        view.show();
        QTest::qWait(60);
        QCOMPARE(releases, 0);

        view.hide();
        QTRY_COMPARE(releases, 1);
        QTest::qWait(60);
        QCOMPARE(releases, 1);
    }

    void showingAgainCancelsIt() {
        QQuickView view;
        int releases = 0;
        new HiddenWindowRelief(&view, view.engine(), 200ms, [&] { ++releases; });
        view.show();
        view.hide();
        view.show();
        QTest::qWait(400);
        QCOMPARE(releases, 0);
    }
};

QTEST_MAIN(HiddenWindowReliefTest)
#include "test_hidden_window_relief.moc"
