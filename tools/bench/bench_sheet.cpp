// The server sheet with a large subscription, drawn by the software renderer as the client draws it:
// opening it (time to its first frame, the longest event-loop stall, the cards created) and a speed test
// of every server with the sheet open and, as the baseline of the same run, with the sheet closed (the
// longest stall, frames drawn per second, CPU share of one core). A sheet of 10 servers is the baseline
// of the opening. Every server answers on one listener on 127.0.0.1.
//
//   bench_sheet [COUNT...]   (counts: 1000 5000; pin it with taskset, as the other benchmarks)
//
// Goals: first frame within 100 ms, no stall over 50 ms, a few dozen cards; during the test no stall over
// 50 ms, frames at the animation rate, CPU within 1.5x of the test with the sheet closed.
#include <sys/resource.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "images/image_providers.h"
#include "loopback_listener.h"
#include "nodes/subscription_service.h"
#include "platform/font_assets.h"
#include "platform/frame_pacing.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
#include "shell/qml_services.h"
#include "shell/vpn_client_app_state.h"
#include "test_environment.h"
#include "theme/app_theme.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

namespace {

const char* const kScene =
    "import QtQuick\n"
    "import Tunvexa\n"
    "Item {\n"
    "    id: root\n"
    "    anchors.fill: parent\n"
    "    property NodeSelectionModal sheet: null\n"
    "    Component { id: sheetComponent; NodeSelectionModal {} }\n"
    "    function openSheet() {\n"
    "        sheet = sheetComponent.createObject(root, { selectedNodeId: 0 }) as NodeSelectionModal\n"
    "        sheet.open()\n"
    "    }\n"
    "    function closeSheet() { sheet.close() }\n"
    "}\n";

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The longest time the event loop went without turning, seen by a timer that asks to run every
// millisecond.
class StallWatch {
public:
    StallWatch() {
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, sinceTick_.restart()); });
    }
    void start() {
        longest_ = 0;
        sinceTick_.start();
        ticker_.start();
    }
    qint64 longestMs() const { return longest_; }

private:
    QTimer ticker_;
    QElapsedTimer sinceTick_;
    qint64 longest_ = 0;
};

// Runs the event loop until `done` answers true or `limitMs` passes.
void runUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void runFor(int ms) {
    runUntil([] { return false; }, ms);
}

QQuickItem* findItem(QQuickItem* item, const QString& objectName) {
    if (item->objectName() == objectName) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, objectName)) return found;
    return nullptr;
}

// The listeners never accept, so a test fills their queues: each test gets fresh ones, few enough servers
// to a listener that every handshake completes.
constexpr int kServersPerListener = 2000;

QList<ServerNode> serversOn(const std::vector<std::unique_ptr<LoopbackListener>>& listeners, int count) {
    QList<ServerNode> nodes;
    nodes.reserve(count);
    for (int i = 0; i < count; ++i) {
        const quint16 port = listeners[size_t(i / kServersPerListener)]->port();
        ServerNode node;
        node.name = QStringLiteral("Server %1").arg(i);
        node.flag = i % 2 ? QStringLiteral("JP") : QStringLiteral("SG");
        node.host = QStringLiteral("127.0.0.1");
        node.port = port;
        node.uuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
        nodes << node;
    }
    return nodes;
}

class Bench {
public:
    Bench() : prefs_(environment_.file("preferences.ini")), settings_(prefs_), subscription_(prefs_) {
        QCoro::waitFor(settings_.initialize());
        shell_.followLocaleOf(settings_);
        QmlServices{.shell = &shell_, .settings = &settings_, .subscription = &subscription_}.provideTo(
            engine_);
        addImageProviders(engine_);
        window_.resize(404, 858);
        QQmlComponent component(&engine_);
        component.setData(kScene, QUrl(QStringLiteral("bench_sheet.qml")));
        scene_.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!scene_) qFatal("%s", qPrintable(component.errorString()));
        scene_->setParentItem(window_.contentItem());
        QObject::connect(&window_, &QQuickWindow::frameSwapped, [this] { ++frames_; });
        capFrameRate(window_);
        window_.show();
        runFor(500);
    }

    // Opens the sheet on `count` servers, then the test with it open and with it closed.
    void run(int count, bool withTest, const char* label = "") {
        setServers(count);

        stalls_.start();
        const int framesBefore = frames_;
        QElapsedTimer elapsed;
        elapsed.start();
        QMetaObject::invokeMethod(scene_.get(), "openSheet");
        runUntil([&] { return frames_ > framesBefore; }, 10'000);
        const qint64 firstFrameMs = elapsed.elapsed();
        runFor(600);  // the sheet slides in
        QQuickItem* list = findItem(window_.contentItem(), QStringLiteral("nodeList"));
        int cards = 0;
        if (auto* content = list ? list->property("contentItem").value<QQuickItem*>() : nullptr)
            for (QQuickItem* child : content->childItems())
                cards += child->objectName().startsWith(QLatin1String("locationCard_"));
        std::printf(
            "%5d servers, opening: first frame %5lld ms, longest stall %5lld ms, %d cards created%s\n", count,
            firstFrameMs, stalls_.longestMs(), cards, label);
        if (!withTest) {
            close();
            return;
        }
        const Test open = test();
        close();
        setServers(count);
        const Test closed = test();
        std::printf(
            "       test, sheet open:   %6.2f s, longest stall %4lld ms, %5.1f frames/s, CPU %5.1f %%\n",
            open.seconds, open.longestStallMs, open.framesPerSecond, open.cpuPercent);
        std::printf(
            "       test, sheet closed: %6.2f s, longest stall %4lld ms, %5.1f frames/s, CPU %5.1f %% "
            "(baseline); open/closed CPU %.2fx (goal <= 1.5x)\n",
            closed.seconds, closed.longestStallMs, closed.framesPerSecond, closed.cpuPercent,
            open.cpuPercent / closed.cpuPercent);
    }

private:
    struct Test {
        double seconds = 0;
        qint64 longestStallMs = 0;
        double framesPerSecond = 0;
        double cpuPercent = 0;
    };

    Test test() {
        stalls_.start();
        const int framesBefore = frames_;
        const double cpuBefore = cpuSeconds();
        QElapsedTimer elapsed;
        elapsed.start();
        subscription_.startPing();
        runUntil([this] { return !subscription_.isPinging(); }, 120'000);
        Test result;
        result.seconds = elapsed.nsecsElapsed() / 1e9;
        result.longestStallMs = stalls_.longestMs();
        result.framesPerSecond = (frames_ - framesBefore) / result.seconds;
        result.cpuPercent = 100 * (cpuSeconds() - cpuBefore) / result.seconds;
        return result;
    }

    void setServers(int count) {
        listeners_.clear();
        for (int i = 0; i < (count + kServersPerListener - 1) / kServersPerListener; ++i)
            listeners_.push_back(std::make_unique<LoopbackListener>());
        subscription_.setNodes(serversOn(listeners_, count));
        runFor(200);
    }

    void close() {
        QMetaObject::invokeMethod(scene_.get(), "closeSheet");
        runFor(600);
    }

    TestEnvironment environment_;
    PreferenceStore prefs_;
    SettingsService settings_;
    VpnClientAppState shell_;
    SubscriptionService subscription_;
    std::vector<std::unique_ptr<LoopbackListener>> listeners_;
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> scene_;
    StallWatch stalls_;
    int frames_ = 0;
};

}  // namespace

int main(int argc, char* argv[]) {
    paceAnimationFrames();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    loadBundledFonts();
    QGuiApplication::setFont(AppTheme::lightThemeFont());
    std::vector<int> counts;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument.toInt() <= 0) {
            std::printf("usage: bench_sheet [COUNT...]\n");
            return 2;
        }
        counts.push_back(argument.toInt());
    }
    if (counts.empty()) counts = {1000, 5000};

    Bench bench;
    bench.run(10, false, " (first opening: its screen is compiled)");
    bench.run(10, false, " (baseline)");
    for (const int count : counts) bench.run(count, true);
    return 0;
}
