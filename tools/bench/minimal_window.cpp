// The baseline of bench_startup: the smallest Qt Quick program with a window of the client's size
// (404 × 858), linked against nothing but Qt. Prints one JSON line: when its first frame was presented
// (ms since the epoch), resident memory with the window shown and, after --hold-seconds S, hidden.

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include "child_arguments.h"
#include "resident_memory.h"

int main(int argc, char** argv) {
    const char* hold = argumentAfter(argc, argv, "--hold-seconds");
    const int holdSeconds = hold != nullptr ? atoi(hold) : 0;

    QGuiApplication app(argc, argv);
    QJsonObject result;
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { width: 404; height: 858; color: \"#f5f5f5\"; visible: true }");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return 1;

    std::atomic<qint64> firstFrameAt{0};
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            qint64 none = 0;
            if (!firstFrameAt.compare_exchange_strong(none, QDateTime::currentMSecsSinceEpoch())) return;
            QMetaObject::invokeMethod(window, [&] {
                result["firstFrameAt"] = firstFrameAt.load();
                QTimer::singleShot(3000, window, [&] {
                    result["rssShownKb"] = residentKb();
                    if (holdSeconds <= 0) return app.quit();
                    QTimer::singleShot(holdSeconds * 1000, window, [&] {
                        window->hide();
                        QTimer::singleShot(2000, window, [&] {
                            result["rssHiddenKb"] = residentKb();
                            app.quit();
                        });
                    });
                });
            });
        },
        Qt::DirectConnection);
    const int code = app.exec();
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return code;
}
