// What the client's window costs while nothing happens, against the smallest Qt Quick program with a
// window of the same size (404x858), once with Qt's default renderer and once with the software renderer
// the client uses: frames drawn per second and CPU time of the process in each connection state with the
// window shown, and resident memory shown and after staying hidden while connected. Run it through
// tools/bench/demo_bench.sh bench_window, which provides the demo environment (account server, stand-in
// tunnel core) and a display.
//
//   bench_window [--seconds S] [--hold-seconds H]
//
// S: length of each frame count (default 10); H: time hidden and connected before the last memory
// figure (default 60). Each program runs in a child process of its own (this program with --child).

#include <sys/resource.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "account/auth_service.h"
#include "child_arguments.h"
#include "controller_port_lock.h"
#include "core/deliverable_settings.h"
#include "core/detached_task.h"
#include "nodes/subscription_service.h"
#include "platform/window_control.h"
#include "startup.h"
#include "tunnel/vpn_service.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

namespace {

using namespace std::chrono_literals;

// A field of /proc/self/status in KB: "VmRSS" (all resident memory), "RssAnon" (the heap and other
// private memory) or "RssFile" (pages of mapped files: libraries, fonts).
qint64 statusKb(const QByteArray& field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Resident memory as {"total", "anon", "file"} in KB.
QJsonObject resident() {
    return {{"total", statusKb("VmRSS")}, {"anon", statusKb("RssAnon")}, {"file", statusKb("RssFile")}};
}

// User and system time of every thread of this process, in microseconds.
qint64 cpuMicros() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// Waits until `predicate` holds, looking every 50 ms.
template <typename Predicate>
QCoro::Task<bool> waitUntil(Predicate predicate, std::chrono::milliseconds limit) {
    QElapsedTimer waited;
    waited.start();
    while (!predicate()) {
        if (waited.elapsed() >= limit.count()) co_return false;
        co_await sleepFor(50ms);
    }
    co_return true;
}

// Frames swapped by a window. They are swapped on the render thread, so the count is atomic.
class FrameCounter {
public:
    explicit FrameCounter(QQuickWindow* window) {
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window, [this] { ++frames_; }, Qt::DirectConnection);
    }
    int frames() const { return frames_.load(); }

private:
    std::atomic<int> frames_{0};
};

// Frames per second and CPU share of one core over `period`, and how many times the announcement
// ticker under `root` (if it shows one) moved on meanwhile: {"fps", "cpu", "ticks"}.
QCoro::Task<QJsonObject> sample(const FrameCounter& counter, std::chrono::milliseconds period,
                                QObject* root = nullptr) {
    const QPointer<QObject> card = root ? root->findChild<QObject*>("announcementCard") : nullptr;
    const auto shownIndex = [&] { return card ? card->property("currentIndex").toInt() : 0; };
    int ticks = 0;
    int shown = shownIndex();
    const int frames = counter.frames();
    const qint64 cpu = cpuMicros();
    QElapsedTimer clock;
    clock.start();
    // Looking at the index costs next to nothing beside a frame, and draws none.
    while (clock.elapsed() < period.count()) {
        co_await sleepFor(100ms);
        if (const int now = shownIndex(); now != shown) {
            ++ticks;
            shown = now;
        }
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    co_return QJsonObject{{"fps", (counter.frames() - frames) / seconds},
                          {"cpu", double(cpuMicros() - cpu) / 1e4 / seconds},
                          {"ticks", ticks}};
}

struct ChildOptions {
    QString mode;  // "bare" (Qt's default renderer), "bare-software" or "client"
    std::chrono::seconds period{10};
    std::chrono::seconds hold{60};
};

QCoro::Task<QJsonObject> runBare(const ChildOptions& options) {
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { width: 404; height: 858; color: \"#f5f5f5\"; visible: true }");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    FrameCounter counter(window);
    QJsonObject result;
    co_await sleepFor(3s);
    result["shown"] = co_await sample(counter, options.period);
    result["rssShown"] = resident();
    window->hide();
    co_await sleepFor(options.hold);
    result["rssHidden"] = resident();
    co_return result;
}

QCoro::Task<QJsonObject> runClient(const ChildOptions& options, Startup& startup) {
    // The controller's port belongs to the whole machine: wait for test runs that start the core.
    ControllerPortLock portLock;
    co_await startup.run();
    FrameCounter counter(&startup.view());
    QJsonObject result;
    co_await sleepFor(3s);
    result["login screen"] = co_await sample(counter, options.period);

    AuthService& auth = startup.auth();
    SubscriptionService& nodes = startup.subscription();
    VpnService& vpn = startup.vpn();
    co_await auth.login(qEnvironmentVariable("TUNVEXA_DEMO_EMAIL"),
                        qEnvironmentVariable("TUNVEXA_DEMO_PASSWORD"));
    if (!co_await waitUntil([&] { return !nodes.nodes().isEmpty() && !nodes.isPinging(); }, 20s))
        throw std::runtime_error("the demo account's servers did not arrive");
    co_await sleepFor(3s);
    result["disconnected"] = co_await sample(counter, options.period, startup.view().rootObject());

    const int framesBefore = counter.frames();
    QElapsedTimer connecting;
    connecting.start();
    const ServerNode node = nodes.selectedNode().value_or(nodes.nodes().first());
    // Not awaited: the frames of the whole connect are counted while it runs.
    detach(vpn.start(node, nodes.nodes(), true), lcTunnel(), QStringLiteral("[Bench] "));
    if (!co_await waitUntil([&] { return vpn.status().state == VpnConnectionState::connected; }, 30s))
        throw std::runtime_error("the client did not connect to the stand-in tunnel core");
    const double connectingSeconds = double(connecting.nsecsElapsed()) / 1e9;
    result["connecting"] = QJsonObject{{"fps", (counter.frames() - framesBefore) / connectingSeconds},
                                       {"seconds", connectingSeconds}};
    co_await sleepFor(3s);
    result["connected"] = co_await sample(counter, options.period, startup.view().rootObject());
    result["rssShown"] = resident();

    startup.window().hide();
    co_await sleepFor(options.hold);
    result["rssHidden"] = resident();
    result["stillConnected"] = vpn.status().state == VpnConnectionState::connected;
    co_await vpn.shutdown();
    co_return result;
}

int runChild(int argc, char** argv, const ChildOptions& options) {
    // The bare window is the smallest Qt Quick program; the client needs widgets for its tray menu.
    const bool bare = options.mode.startsWith("bare");
    if (options.mode == "bare-software") QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    std::unique_ptr<QGuiApplication> app =
        bare ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Tunvexa");
    QCoreApplication::setApplicationName("Tunvexa");
    app->setQuitOnLastWindowClosed(false);
    std::unique_ptr<Startup> startup;
    QTimer::singleShot(0, [&] {
        [](const ChildOptions& options, bool bare, std::unique_ptr<Startup>& startup) -> QCoro::Task<void> {
            int code = 0;
            try {
                QJsonObject result;
                if (bare) {
                    result = co_await runBare(options);
                } else {
                    DeliverableSettings::load();
                    startup = std::make_unique<Startup>();
                    result = co_await runClient(options, *startup);
                }
                std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench child failed: %s\n", e.what());
                code = 1;
            }
            std::fflush(stdout);
            QCoreApplication::exit(code);
        }(options, bare, startup);
    });
    return app->exec();
}

QJsonObject runOnce(const QString& mode, const ChildOptions& options, const QString& configHome) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configHome);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--child", mode, "--seconds", QString::number(options.period.count()), "--hold-seconds",
                 QString::number(options.hold.count())});
    child.waitForFinished(int((options.period.count() * 6 + options.hold.count() + 120) * 1000));
    for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
        if (const QJsonObject result = QJsonDocument::fromJson(line).object(); !result.isEmpty())
            return result;
    return {};
}

double mib(const QJsonValue& kb) {
    return kb.toDouble(-1024) / 1024.0;
}

void printState(const char* name, const QJsonObject& state, const QJsonObject& bare,
                const QJsonObject& bareSoftware) {
    std::printf(
        "  %-13s %6.1f frames/s  %5.2f %% of a core   (bare window %.1f frames/s, %.2f %%; software %.1f, "
        "%.2f %%)",
        name, state["fps"].toDouble(), state["cpu"].toDouble(), bare["fps"].toDouble(),
        bare["cpu"].toDouble(), bareSoftware["fps"].toDouble(), bareSoftware["cpu"].toDouble());
    if (state["ticks"].toInt() > 0)
        std::printf("; the announcement ticker slid %d times", state["ticks"].toInt());
    std::printf("\n");
}

int runDriver(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"seconds", "length of each frame count", "s", "10"});
    parser.addOption(
        {"hold-seconds", "time hidden and connected before the hidden memory figure", "s", "60"});
    parser.process(app);
    ChildOptions options;
    options.period = std::chrono::seconds(parser.value("seconds").toInt());
    options.hold = std::chrono::seconds(parser.value("hold-seconds").toInt());

    QTemporaryDir config;
    const QJsonObject bare = runOnce("bare", options, config.path());
    const QJsonObject bareSoftware = runOnce("bare-software", options, config.path());
    const QJsonObject client = runOnce("client", options, config.path());
    if (bare.isEmpty() || bareSoftware.isEmpty() || client.isEmpty()) {
        std::printf("a child run failed (see its lines above)\n");
        return 1;
    }
    const QJsonObject bareShown = bare["shown"].toObject(), softwareShown = bareSoftware["shown"].toObject();
    std::printf(
        "Window shown, nothing happening, %lld s each (goal while connected: <= 2 frames/s, <= 1 %% "
        "of a core):\n",
        static_cast<long long>(options.period.count()));
    printState("login screen", client["login screen"].toObject(), bareShown, softwareShown);
    printState("disconnected", client["disconnected"].toObject(), bareShown, softwareShown);
    const QJsonObject connecting = client["connecting"].toObject();
    std::printf("  %-13s %6.1f frames/s over the %.1f s it took (the ring turns)\n", "connecting",
                connecting["fps"].toDouble(), connecting["seconds"].toDouble());
    printState("connected", client["connected"].toObject(), bareShown, softwareShown);

    const QJsonObject shown = client["rssShown"].toObject(), hidden = client["rssHidden"].toObject();
    std::printf("Resident memory, MiB (heap and other private memory / mapped files):\n");
    const auto line = [](const char* name, const QJsonObject& rss, const QJsonObject& baseline,
                         const QJsonObject& softwareBaseline, int goal) {
        std::printf(
            "  %-26s %6.1f (%5.1f / %5.1f)   bare window %6.1f (%5.1f / %5.1f)   %+6.1f (goal <= %+d)\n",
            name, mib(rss["total"]), mib(rss["anon"]), mib(rss["file"]), mib(baseline["total"]),
            mib(baseline["anon"]), mib(baseline["file"]), mib(rss["total"]) - mib(baseline["total"]), goal);
        std::printf("  %-26s %6s %15s   same renderer %4.1f (%5.1f / %5.1f)   %+6.1f\n", "", "", "",
                    mib(softwareBaseline["total"]), mib(softwareBaseline["anon"]),
                    mib(softwareBaseline["file"]), mib(rss["total"]) - mib(softwareBaseline["total"]));
    };
    line("shown, connected", shown, bare["rssShown"].toObject(), bareSoftware["rssShown"].toObject(), 30);
    const QString hiddenName = QStringLiteral("hidden %1 s, %2")
                                   .arg(options.hold.count())
                                   .arg(client["stillConnected"].toBool() ? "connected" : "NOT connected");
    line(qPrintable(hiddenName), hidden, bare["rssHidden"].toObject(), bareSoftware["rssHidden"].toObject(),
         15);
    std::printf("  handed back on hiding: %.1f MiB\n", mib(shown["total"]) - mib(hidden["total"]));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argumentAfter(argc, argv, "--child");
    if (mode == nullptr) return runDriver(argc, argv);
    ChildOptions options;
    options.mode = mode;
    if (const char* seconds = argumentAfter(argc, argv, "--seconds"))
        options.period = std::chrono::seconds(atoi(seconds));
    if (const char* hold = argumentAfter(argc, argv, "--hold-seconds"))
        options.hold = std::chrono::seconds(atoi(hold));
    return runChild(argc, argv, options);
}
