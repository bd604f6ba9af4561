// What the client's window costs while nothing happens, and what its animations cost: frames drawn per
// second and CPU share of one core (the process and the children it reaped, from /proc/self/stat) on the
// login screen, while an automatic sign-in waits on a black-holed network (the sign-in spinner turns),
// signed in, while connecting (the power ring turns; the stand-in tunnel core is told to take a few
// seconds to start) and connected and idle with the announcement ticker sliding, each with the frames
// paced as the client paces them and, as the baseline of the same run, with Qt's own 5 ms update timer.
// Beside them the smallest Qt Quick program with a window of the same size (404x858), once with Qt's
// default renderer and once with the software renderer the client uses, and resident memory shown and
// after staying hidden while connected. Run it through tools/bench/demo_bench.sh bench_window, which
// provides the demo environment (account server, stand-in tunnel core) and a display.
//
//   bench_window [--seconds S] [--idle-seconds I] [--hold-seconds H]
//
// S: length of each frame count (default 10); I: length of the count connected and idle (default 60);
// H: time hidden and connected before the last memory figure (default 60). Each program runs in a child
// process of its own (this program with --child).

#include <unistd.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTcpServer>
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
#include "core/log_categories.h"
#include "demo_files.h"
#include "demo_sign_in.h"
#include "home/announcement_ticker.h"
#include "nodes/subscription_service.h"
#include "platform/app_paths.h"
#include "platform/frame_pacing.h"
#include "platform/window_control.h"
#include "polling_wait.h"
#include "startup.h"
#include "tunnel/vpn_service.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

namespace {

using namespace std::chrono_literals;

// How long the stand-in tunnel core takes to start while the connecting ring is counted.
constexpr int kSlowStartSeconds = 3;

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

// CPU time of this process (every thread) and of the children it has reaped (helper programs such as
// ip or ps), in seconds: utime, stime, cutime and cstime of /proc/self/stat. The tunnel core, a live
// child here and the privileged helper's in the product, is not counted.
double cpuSeconds() {
    QFile stat("/proc/self/stat");
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces: state is field 3.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    double ticks = 0;
    for (int field = 14; field <= 17; ++field) ticks += fields.value(field - 3).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Frames swapped by a window while it lives. They may be swapped on the render thread, so the count is
// atomic.
class FrameCounter {
public:
    explicit FrameCounter(QQuickWindow* window)
        : counting_(QObject::connect(
              window, &QQuickWindow::frameSwapped, window, [this] { ++frames_; }, Qt::DirectConnection)) {}
    ~FrameCounter() { QObject::disconnect(counting_); }
    FrameCounter(const FrameCounter&) = delete;
    FrameCounter& operator=(const FrameCounter&) = delete;
    int frames() const { return frames_.load(); }

private:
    std::atomic<int> frames_{0};
    QMetaObject::Connection counting_;
};

// Frames per second and CPU share of one core from the moment it is made: {"fps", "cpu", "seconds"}.
class Sample {
public:
    explicit Sample(const FrameCounter& counter) : counter_(counter), frames_(counter.frames()) {
        clock_.start();
    }
    QJsonObject result() const {
        const double seconds = double(clock_.nsecsElapsed()) / 1e9;
        return {{"fps", (counter_.frames() - frames_) / seconds},
                {"cpu", 100 * (cpuSeconds() - cpu_) / seconds},
                {"seconds", seconds}};
    }

private:
    const FrameCounter& counter_;
    const int frames_;
    const double cpu_ = cpuSeconds();
    QElapsedTimer clock_;
};

// A sample over `period` with nothing woken by the benchmark meanwhile; with the window's announcement
// ticker, how many times it slid ("ticks").
QCoro::Task<QJsonObject> sample(const FrameCounter& counter, std::chrono::milliseconds period,
                                QObject* root = nullptr) {
    auto* ticker = root ? root->findChild<AnnouncementTicker*>() : nullptr;
    int ticks = 0;
    QMetaObject::Connection counting;
    if (ticker) counting = QObject::connect(ticker, &AnnouncementTicker::slid, [&ticks] { ++ticks; });
    const Sample running(counter);
    co_await QCoro::sleepFor(period);
    QJsonObject result = running.result();
    QObject::disconnect(counting);
    if (ticker) result["ticks"] = ticks;
    co_return result;
}

struct ChildOptions {
    QString mode;  // "bare" (Qt's default renderer), "bare-software", "client" or "signing-in"
    std::chrono::seconds period{10};
    std::chrono::seconds idle{60};
    std::chrono::seconds hold{60};
};

QCoro::Task<QJsonObject> runBare(const ChildOptions& options) {
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { width: 404; height: 858; color: \"#f5f5f5\"; visible: true }");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    FrameCounter counter(window);
    QJsonObject result;
    co_await QCoro::sleepFor(3s);
    result["shown"] = co_await sample(counter, options.period);
    result["rssShown"] = resident();
    window->hide();
    co_await QCoro::sleepFor(options.hold);
    result["rssHidden"] = resident();
    co_return result;
}

// The stand-in tunnel core reads its knobs from a file beside the document the engine writes.
void setCoreKnobs(const QJsonObject& knobs) {
    writeJson(appSupportDirectory() + "/sing-box-standin.json", knobs);
}

QCoro::Task<QJsonObject> runClient(const ChildOptions& options, Startup& startup) {
    // The controller's port belongs to the whole machine: wait for test runs that start the core.
    ControllerPortLock portLock;
    co_await startup.run();
    FrameCounter counter(&startup.view());
    QJsonObject result;
    co_await QCoro::sleepFor(3s);
    result["login screen"] = co_await sample(counter, options.period);

    co_await signInToDemoAccount(startup);
    SubscriptionService& nodes = startup.subscription();
    VpnService& vpn = startup.vpn();
    co_await QCoro::sleepFor(3s);
    result["disconnected"] = co_await sample(counter, options.period, startup.view().rootObject());

    setCoreKnobs({{"start_delay", kSlowStartSeconds}});
    const ServerNode node = nodes.selectedNode().value_or(nodes.nodes().first());
    const Sample connecting(counter);
    // Not awaited: the frames of the whole connect are counted while it runs.
    detach(vpn.start(node, nodes.nodes(), true), lcTunnel(), QStringLiteral("[Bench] "));
    if (!co_await waitUntil([&] { return vpn.status().state == VpnConnectionState::connected; }, 30s))
        throw std::runtime_error("the client did not connect to the stand-in tunnel core");
    result["connecting"] = connecting.result();
    setCoreKnobs({});
    co_await QCoro::sleepFor(3s);
    result["connected"] = co_await sample(counter, options.idle, startup.view().rootObject());
    if (options.hold > 0s) {
        result["rssShown"] = resident();
        startup.window().hide();
        co_await QCoro::sleepFor(options.hold);
        result["rssHidden"] = resident();
    }
    result["stillConnected"] = vpn.status().state == VpnConnectionState::connected;
    co_await vpn.shutdown();
    co_return result;
}

// Started with stored credentials while the account server is black-holed: the automatic sign-in waits,
// and the login screen shows its spinner.
QCoro::Task<QJsonObject> runSigningIn(const ChildOptions& options, Startup& startup) {
    // Not awaited: the sign-in waits for answers that never come.
    detach(startup.run(), lcMain(), QStringLiteral("[Bench] "));
    if (!co_await waitUntil([&] { return startup.auth().isAutoLoggingIn(); }, 20s))
        throw std::runtime_error("the automatic sign-in did not start");
    FrameCounter counter(&startup.view());
    co_await QCoro::sleepFor(3s);
    QJsonObject result = co_await sample(counter, options.period);
    result["stillSigningIn"] = startup.auth().isAutoLoggingIn();
    co_return result;
}

int runChild(int argc, char** argv, const ChildOptions& options) {
    // The bare window is the smallest Qt Quick program; the client needs widgets for its tray menu.
    const bool bare = options.mode.startsWith("bare");
    // The client paces its frames as its main does; the driver chooses the pacing through the environment.
    if (!bare) paceAnimationFrames();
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
                    // Not a conditional expression: GCC 12 miscompiles a co_await inside one.
                    if (options.mode == "signing-in")
                        result = co_await runSigningIn(options, *startup);
                    else
                        result = co_await runClient(options, *startup);
                }
                std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench child failed: %s\n", e.what());
                code = 1;
            }
            std::fflush(stdout);
            // A sign-in still waiting on the network is not waited for.
            if (options.mode == "signing-in") std::_Exit(code);
            QCoreApplication::exit(code);
        }(options, bare, startup);
    });
    return app->exec();
}

struct ChildRun {
    QString mode;
    bool paced = true;
    QString configHome;
    QString settingsFile;  // none: the demo environment's
    std::chrono::seconds hold{0};
};

QJsonObject runOnce(const ChildRun& run, const ChildOptions& options) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", run.configHome);
    if (!run.settingsFile.isEmpty()) env.insert("TUNVEXA_SETTINGS_FILE", run.settingsFile);
    // Paced as the client paces itself, or at Qt's own 5 ms update timer (which the pacing keeps).
    if (run.paced)
        env.remove("QT_QPA_UPDATE_IDLE_TIME");
    else
        env.insert("QT_QPA_UPDATE_IDLE_TIME", "5");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--child", run.mode, "--seconds", QString::number(options.period.count()), "--idle-seconds",
                 QString::number(options.idle.count()), "--hold-seconds", QString::number(run.hold.count())});
    child.waitForFinished(
        int((options.period.count() * 6 + options.idle.count() + run.hold.count() + 120) * 1000));
    for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
        if (const QJsonObject result = QJsonDocument::fromJson(line).object(); !result.isEmpty())
            return result;
    return {};
}

double mib(const QJsonValue& kb) {
    return kb.toDouble(-1024) / 1024.0;
}

// One state, paced beside its baseline, with the goal (a share of one core, frames per second) if any.
void printState(const char* name, const QJsonObject& paced, const QJsonObject& unpaced,
                const char* goal = "") {
    std::printf("  %-26s %6.1f frames/s %6.2f %%    %6.1f frames/s %6.2f %%   %s", name,
                paced["fps"].toDouble(), paced["cpu"].toDouble(), unpaced["fps"].toDouble(),
                unpaced["cpu"].toDouble(), goal);
    if (paced.contains("ticks"))
        std::printf("  (ticker slid %d / %d times)", paced["ticks"].toInt(), unpaced["ticks"].toInt());
    std::printf("\n");
}

int runDriver(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"seconds", "length of each frame count", "s", "10"});
    parser.addOption({"idle-seconds", "length of the frame count connected and idle", "s", "60"});
    parser.addOption(
        {"hold-seconds", "time hidden and connected before the hidden memory figure", "s", "60"});
    parser.process(app);
    ChildOptions options;
    options.period = std::chrono::seconds(parser.value("seconds").toInt());
    options.idle = std::chrono::seconds(parser.value("idle-seconds").toInt());
    const std::chrono::seconds hold(parser.value("hold-seconds").toInt());
    if (qEnvironmentVariable("TUNVEXA_DEMO_EMAIL").isEmpty()) {
        std::fprintf(stderr, "bench_window: run it through tools/bench/demo_bench.sh bench_window\n");
        return 2;
    }
    // No session bus for the driver and its children: credentials stay in the preference files.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bench-no-bus");

    // Accepts connections (the kernel completes them) and never answers.
    QTcpServer blackHole;
    blackHole.listen(QHostAddress::LocalHost);
    QTemporaryDir config, blackHoled;
    writeBlackHoledSettings(blackHoled.filePath("settings.json"),
                            QString("http://127.0.0.1:%1").arg(blackHole.serverPort()));
    storeDemoCredentials(blackHoled.path());
    const QString holeSettings = blackHoled.filePath("settings.json");

    // Paced and unpaced runs alternate, so that a change of the machine's load weighs on both.
    const QJsonObject bare = runOnce({"bare", true, config.path(), {}, hold}, options);
    const QJsonObject bareSoftware = runOnce({"bare-software", true, config.path(), {}, hold}, options);
    const QJsonObject signingIn = runOnce({"signing-in", true, blackHoled.path(), holeSettings, 0s}, options);
    const QJsonObject signingInUnpaced =
        runOnce({"signing-in", false, blackHoled.path(), holeSettings, 0s}, options);
    const QJsonObject client = runOnce({"client", true, config.path(), {}, hold}, options);
    const QJsonObject unpaced = runOnce({"client", false, config.path(), {}, 0s}, options);
    if (bare.isEmpty() || bareSoftware.isEmpty() || signingIn.isEmpty() || signingInUnpaced.isEmpty() ||
        client.isEmpty() || unpaced.isEmpty()) {
        std::printf("a child run failed (see its lines above)\n");
        return 1;
    }
    const auto state = [](const QJsonObject& run, const char* name) { return run[name].toObject(); };
    std::printf(
        "Window shown, %lld s each, connected and idle %lld s; CPU of the process and the children it "
        "reaped:\n",
        static_cast<long long>(options.period.count()), static_cast<long long>(options.idle.count()));
    std::printf("  %-26s %-27s %-27s\n", "", "paced (client)", "Qt's 5 ms timer (baseline)");
    printState("login screen", state(client, "login screen"), state(unpaced, "login screen"));
    printState("signing in, black-holed", signingIn, signingInUnpaced, "goal <= 1 %");
    if (!signingIn["stillSigningIn"].toBool() || !signingInUnpaced["stillSigningIn"].toBool())
        std::printf("  (the sign-in ended before the count did)\n");
    printState("signed in, disconnected", state(client, "disconnected"), state(unpaced, "disconnected"));
    printState("connecting (ring turns)", state(client, "connecting"), state(unpaced, "connecting"));
    printState("connected and idle", state(client, "connected"), state(unpaced, "connected"),
               "goal <= 4 frames/s, <= 0.5 %");
    const QJsonObject bareShown = state(bare, "shown"), softwareShown = state(bareSoftware, "shown");
    std::printf(
        "  bare window: %.1f frames/s, %.2f %% (Qt's default renderer); %.1f frames/s, %.2f %% (software)\n",
        bareShown["fps"].toDouble(), bareShown["cpu"].toDouble(), softwareShown["fps"].toDouble(),
        softwareShown["cpu"].toDouble());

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
                                   .arg(hold.count())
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
    if (const char* idle = argumentAfter(argc, argv, "--idle-seconds"))
        options.idle = std::chrono::seconds(atoi(idle));
    if (const char* hold = argumentAfter(argc, argv, "--hold-seconds"))
        options.hold = std::chrono::seconds(atoi(hold));
    return runChild(argc, argv, options);
}
