// Start-up cost of the client against a bare Qt Quick window of the same size: time from process start
// to the first frame, resident memory with the window shown, and resident memory with the window hidden
// after a minute connected to the stand-in tunnel core. Run it through tools/bench/startup_bench.sh,
// which provides the demo environment (account server, stand-in tunnel core) and a display.
//
//   bench_startup [--rounds N] [--hold-seconds S] [--screenshots DIR]
//
// Each measurement runs in a child process of its own (this program with --child), so that one run's
// memory and caches do not flatter the next.

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "core/deliverable_settings.h"
#include "core/detached_task.h"
#include "platform/preference_store.h"
#include "platform/window_control.h"
#include "services/auth_service.h"
#include "services/subscription_service.h"
#include "services/vpn_service.h"
#include "startup.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

namespace {

using namespace std::chrono_literals;

qint64 residentKb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

void emitResult(const QJsonObject& result) {
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// Waits until `predicate` holds, re-checking at every notification of `source`.
template <typename Predicate>
QCoro::Task<bool> waitUntil(Observable& source, Predicate predicate, std::chrono::milliseconds limit) {
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + limit.count();
    while (!predicate()) {
        const qint64 left = deadline - QDateTime::currentMSecsSinceEpoch();
        if (left <= 0) co_return false;
        co_await qCoro(&source, &Observable::changed, std::chrono::milliseconds(left));
    }
    co_return true;
}

// The moment a window's first frame reached the screen. Frames are swapped on the render thread, so the
// time is taken there and the event loop is told afterwards.
class FirstFrame : public QObject {
    Q_OBJECT
public:
    explicit FirstFrame(QQuickWindow* window) {
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                if (at_.load() != 0) return;
                at_.store(QDateTime::currentMSecsSinceEpoch());
                QMetaObject::invokeMethod(this, &FirstFrame::shown, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    }

    // Completes once the first frame is out; answers when it was, in milliseconds since the epoch.
    QCoro::Task<qint64> wait() {
        if (at_.load() == 0) co_await qCoro(this, &FirstFrame::shown);
        co_return at_.load();
    }

signals:
    void shown();

private:
    std::atomic<qint64> at_{0};
};

struct ChildOptions {
    QString mode;  // "bare" or "client"
    std::chrono::milliseconds hold{0};
    QString screenshotPrefix;
};

// When each step ended, in order: [step, ms since the epoch, resident memory then in KB].
class StepMarks {
public:
    void mark(const char* step) {
        steps_.append(QJsonArray{step, QDateTime::currentMSecsSinceEpoch(), residentKb()});
    }
    QJsonArray steps() const { return steps_; }

private:
    QJsonArray steps_;
};

// The bare window: the smallest Qt Quick application with a window of the client's size.
QCoro::Task<void> runBare(const ChildOptions& options) {
    QJsonObject result{{"mode", "bare"}};
    StepMarks marks;
    marks.mark("begin");
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { width: 404; height: 858; color: \"#f5f5f5\"; visible: true }");
    marks.mark("window");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    FirstFrame firstFrame(window);
    result["firstFrameAt"] = co_await firstFrame.wait();
    result["steps"] = marks.steps();
    co_await sleepFor(3s);
    result["rssShownKb"] = residentKb();
    if (options.hold.count() > 0) {
        co_await sleepFor(options.hold);
        window->hide();
        co_await sleepFor(2s);
        result["rssHiddenKb"] = residentKb();
    }
    emitResult(result);
}

QCoro::Task<void> runClient(const ChildOptions& options, Startup& startup) {
    QJsonObject result{{"mode", "client"}};
    StepMarks marks;
    marks.mark("begin");
    startup.applyTheme();
    marks.mark("theme");
    co_await startup.loadSettings();
    marks.mark("settings");
    co_await startup.stageA();
    marks.mark("stageA");
    startup.setUpWindow();
    marks.mark("window");
    FirstFrame firstFrame(&startup.view());
    co_await startup.stageB();
    marks.mark("stageB");
    startup.startInterface();
    marks.mark("interface");
    result["firstFrameAt"] = co_await firstFrame.wait();
    result["steps"] = marks.steps();
    co_await sleepFor(3s);
    result["rssShownKb"] = residentKb();
    if (!options.screenshotPrefix.isEmpty())
        startup.view().grabWindow().save(options.screenshotPrefix + "-first-screen.png");

    if (options.hold.count() > 0) {
        AuthService& auth = startup.auth();
        co_await auth.login(qEnvironmentVariable("TUNVEXA_DEMO_EMAIL"),
                            qEnvironmentVariable("TUNVEXA_DEMO_PASSWORD"));
        const bool filled = co_await waitUntil(
            startup.subscription(), [&] { return !startup.subscription().nodes().isEmpty(); }, 20s);
        SubscriptionService& nodes = startup.subscription();
        if (filled) {
            const ServerNode node = nodes.selectedNode().value_or(nodes.nodes().first());
            detach(startup.vpn().start(node, nodes.nodes(), true), "[Bench] ");
            result["connected"] = co_await waitUntil(
                startup.vpn(), [&] { return startup.vpn().status().state == VpnConnectionState::connected; },
                30s);
        }
        co_await sleepFor(1s);
        if (!options.screenshotPrefix.isEmpty())
            startup.view().grabWindow().save(options.screenshotPrefix + "-connected.png");
        co_await sleepFor(options.hold);
        startup.window().hide();
        co_await sleepFor(2s);
        result["rssHiddenKb"] = residentKb();
        co_await startup.vpn().shutdown();
    }
    emitResult(result);
}

int runChild(int argc, char** argv, const ChildOptions& options) {
    // The bare window is the smallest Qt Quick program; the client needs widgets for its tray menu.
    const bool bare = options.mode == "bare";
    std::unique_ptr<QGuiApplication> app =
        bare ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Tunvexa");
    QCoreApplication::setApplicationName("Tunvexa");
    app->setQuitOnLastWindowClosed(false);
    std::unique_ptr<Startup> startup;
    QTimer::singleShot(0, [&] {
        [](const ChildOptions& options, std::unique_ptr<Startup>& startup) -> QCoro::Task<void> {
            try {
                if (options.mode == "bare") {
                    co_await runBare(options);
                } else {
                    DeliverableSettings::load();
                    startup = std::make_unique<Startup>();
                    co_await runClient(options, *startup);
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench child failed: %s\n", e.what());
            }
            QCoreApplication::exit(0);
        }(options, startup);
    });
    return app->exec();
}

struct Run {
    qint64 firstFrameMs = -1;
    qint64 rssShownKb = -1;
    qint64 rssHiddenKb = -1;
    bool connected = false;
    // When each start-up step ended, in ms after the process started, in the order they ran.
    QList<std::pair<QString, qint64>> steps;
};

// One child run with the preference folder `configHome` (no stored session in any run).
Run runOnce(const QString& mode, const QString& configHome, std::chrono::seconds hold = {},
            const QString& screenshotPrefix = {}) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configHome);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--child", mode, "--hold-seconds", QString::number(hold.count())};
    if (!screenshotPrefix.isEmpty()) args << "--screenshot-prefix" << screenshotPrefix;
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForFinished(static_cast<int>((hold.count() + 120) * 1000));
    Run run;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QJsonObject result = QJsonDocument::fromJson(line).object();
        if (result.isEmpty()) continue;
        run.firstFrameMs = result["firstFrameAt"].toInteger(started - 1) - started;
        run.rssShownKb = result["rssShownKb"].toInteger(-1);
        run.rssHiddenKb = result["rssHiddenKb"].toInteger(-1);
        run.connected = result["connected"].toBool();
        for (const QJsonValue& step : result["steps"].toArray())
            run.steps.append({step[0].toString(), step[1].toInteger() - started});
    }
    return run;
}

qint64 median(QList<qint64> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

QString mb(qint64 kb) {
    return QString::number(kb / 1024.0, 'f', 1) + " MB";
}

int runDriver(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"rounds", "start-up runs per program", "n", "5"});
    parser.addOption({"hold-seconds", "time connected before hiding the window", "s", "60"});
    parser.addOption({"screenshots", "folder for screenshots of the client's first screen", "dir"});
    parser.process(app);
    const int rounds = parser.value("rounds").toInt();
    const std::chrono::seconds hold(parser.value("hold-seconds").toInt());

    // The very first start finds the account server through the endpoint lists; later starts use the
    // address cached by the first and check its health only, as on a user's machine.
    QTemporaryDir config;
    const Run fresh = runOnce("client", config.path());
    QList<qint64> bareFrames, clientFrames, bareRss, clientRss;
    Run bare, client;
    for (int i = 0; i < rounds; ++i) {
        bare = runOnce("bare", config.path());
        client = runOnce("client", config.path());
        bareFrames << bare.firstFrameMs;
        clientFrames << client.firstFrameMs;
        bareRss << bare.rssShownKb;
        clientRss << client.rssShownKb;
    }
    const qint64 bareFrame = median(bareFrames), clientFrame = median(clientFrames);
    std::printf("First frame after process start (median of %d runs):\n", rounds);
    std::printf("  bare Qt Quick window 404x858   %5lld ms\n", static_cast<long long>(bareFrame));
    std::printf("  Tunvexa client, login screen   %5lld ms   %.2fx the bare window (target <= 1.5x)\n",
                static_cast<long long>(clientFrame), bareFrame > 0 ? double(clientFrame) / bareFrame : 0.0);
    std::printf("  (first start on a fresh machine, endpoint discovery included: %lld ms)\n",
                static_cast<long long>(fresh.firstFrameMs));
    for (const auto& [name, run] : {std::pair{"bare", &bare}, std::pair{"client", &client}}) {
        std::printf("  %s, steps of the last run in ms after process start:", name);
        for (const auto& [step, at] : run->steps)
            std::printf(" %s %lld", qPrintable(step), static_cast<long long>(at));
        std::printf(", first frame %lld\n", static_cast<long long>(run->firstFrameMs));
    }
    std::printf("Resident memory with the window shown (median):\n");
    std::printf("  bare %s, client %s: %+.1f MB (target <= +40 MB)\n", qPrintable(mb(median(bareRss))),
                qPrintable(mb(median(clientRss))), (median(clientRss) - median(bareRss)) / 1024.0);
    std::fflush(stdout);

    const QString shots = parser.value("screenshots");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        for (const QString& language : {QStringLiteral("zh"), QStringLiteral("en")}) {
            QTemporaryDir languageConfig;
            PreferenceStore(languageConfig.filePath("Tunvexa/Tunvexa.conf"))
                .setString("app_locale", language);
            runOnce("client", languageConfig.path(), 1s, shots + "/" + language);
        }
        std::printf("Screenshots in %s\n", qPrintable(shots));
    }

    QTemporaryDir heldConfig;
    const Run bareHeld = runOnce("bare", heldConfig.path(), hold);
    const Run clientHeld = runOnce("client", heldConfig.path(), hold);
    std::printf(
        "Resident memory with the window hidden after %lld s %s:\n", static_cast<long long>(hold.count()),
        clientHeld.connected ? "connected to the stand-in tunnel core" : "(the client did NOT connect)");
    std::printf("  bare %s, client %s: %+.1f MB (target <= +40 MB)\n", qPrintable(mb(bareHeld.rssHiddenKb)),
                qPrintable(mb(clientHeld.rssHiddenKb)),
                (clientHeld.rssHiddenKb - bareHeld.rssHiddenKb) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) != "--child") continue;
        ChildOptions options;
        options.mode = argv[i + 1];
        for (int j = 1; j + 1 < argc; ++j) {
            if (QByteArray(argv[j]) == "--hold-seconds")
                options.hold = std::chrono::seconds(atoi(argv[j + 1]));
            if (QByteArray(argv[j]) == "--screenshot-prefix") options.screenshotPrefix = argv[j + 1];
        }
        return runChild(argc, argv, options);
    }
    return runDriver(argc, argv);
}

#include "bench_startup.moc"
