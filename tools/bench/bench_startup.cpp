// Start-up cost of the client against a minimal Qt Quick program with a window of the same size
// (bench_minimal_window, linked against Qt alone): time from process start to the first frame, resident
// memory with the window shown, and resident memory with the window hidden after a minute connected to
// the stand-in tunnel core. It also times two starts with stored credentials: one with endpoint
// discovery and the account server black-holed (connections accepted, never answered), and one against
// the account server with 200 ms added to every request, printing when each start-up step ended. Run it
// through tools/bench/startup_bench.sh, which provides the demo environment (account server, stand-in
// tunnel core) and a display.
//
//   bench_startup [--rounds N] [--hold-seconds S] [--screenshots DIR]
//
// Each measurement runs in a child process of its own (this program with --child), so that one run's
// memory and caches do not flatter the next. The children keep their credentials in the preference
// file: the driver takes the session bus away, so no desktop keychain is touched.

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "child_arguments.h"
#include "demo_files.h"
#include "resident_memory.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "account/auth_service.h"
#include "core/deliverable_settings.h"
#include "core/detached_task.h"
#include "nodes/subscription_service.h"
#include "platform/window_control.h"
#include "settings/preference_store.h"
#include "startup.h"
#include "tunnel/vpn_service.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

namespace {

using namespace std::chrono_literals;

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
    QString mode;  // "client", "blackholed" or "signedin"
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

QCoro::Task<void> runClient(const ChildOptions& options, Startup& startup) {
    QJsonObject result{{"mode", options.mode}};
    StepMarks marks;
    marks.mark("begin");
    startup.applyTheme();
    marks.mark("theme");
    co_await startup.loadSettings();
    marks.mark("settings");
    co_await startup.createServices();
    marks.mark("services");
    startup.setUpWindow();
    marks.mark("window");
    FirstFrame firstFrame(&startup.view());
    co_await startup.stageB();
    marks.mark("stageB");
    startup.startInterface();
    marks.mark("interface");
    QObject::connect(&startup.auth(), &AuthService::accountOriginKnown, &firstFrame,
                     [&marks] { marks.mark("originKnown"); });
    // Started, not awaited: the window must not wait for the network.
    auto signingIn = std::make_unique<QCoro::Task<void>>(startup.signIn());
    result["firstFrameAt"] = co_await firstFrame.wait();
    marks.mark("firstFrameSeen");
    if (options.mode == "blackholed") {
        // The discovery and login limits are many seconds away; the figure is the first frame.
        result["steps"] = marks.steps();
        emitResult(result);
        std::_Exit(0);
    }
    co_await std::move(*signingIn);
    marks.mark(startup.auth().isAuthenticated() ? "signedIn" : "signInDone");
    result["steps"] = marks.steps();
    if (options.mode == "signedin") {
        emitResult(result);
        co_return;
    }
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
            detach(startup.vpn().start(node, nodes.nodes(), true), lcTunnel(),
                   QStringLiteral("bench child: "));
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
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Tunvexa");
    QCoreApplication::setApplicationName("Tunvexa");
    app.setQuitOnLastWindowClosed(false);
    std::unique_ptr<Startup> startup;
    QTimer::singleShot(0, [&] {
        detach(
            [](const ChildOptions& options, std::unique_ptr<Startup>& startup) -> QCoro::Task<void> {
                try {
                    DeliverableSettings::load();
                    startup = std::make_unique<Startup>();
                    co_await runClient(options, *startup);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "bench child failed: %s\n", e.what());
                }
                QCoreApplication::exit(0);
            }(options, startup),
            lcMain(), QStringLiteral("bench child: "));
    });
    return app.exec();
}

struct Run {
    qint64 firstFrameMs = -1;
    qint64 rssShownKb = -1;
    qint64 rssHiddenKb = -1;
    bool connected = false;
    // When each start-up step ended, in ms after the process started, in the order they ran.
    QList<std::pair<QString, qint64>> steps;
};

// One child run with the preference folder `configHome`: the minimal program for mode "minimal", else
// the client in that mode. `settingsFile`, when given, replaces the demo environment's settings.
Run runOnce(const QString& mode, const QString& configHome, std::chrono::seconds hold = {},
            const QString& screenshotPrefix = {}, const QString& settingsFile = {}) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configHome);
    if (!settingsFile.isEmpty()) env.insert("TUNVEXA_SETTINGS_FILE", settingsFile);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--hold-seconds", QString::number(hold.count())};
    if (mode != "minimal") args << "--child" << mode;
    if (!screenshotPrefix.isEmpty()) args << "--screenshot-prefix" << screenshotPrefix;
    const QString program = mode == "minimal"
                                ? QCoreApplication::applicationDirPath() + "/bench_minimal_window"
                                : QCoreApplication::applicationFilePath();
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    child.start(program, args);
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

void printSteps(const char* name, const Run& run) {
    std::printf("  %s, steps of the last run in ms after process start:", name);
    for (const auto& [step, at] : run.steps)
        std::printf(" %s %lld", qPrintable(step), static_cast<long long>(at));
    std::printf(", first frame %lld\n", static_cast<long long>(run.firstFrameMs));
}

qint64 stepAt(const Run& run, const QString& name) {
    for (const auto& [step, at] : run.steps)
        if (step == name) return at;
    return -1;
}

// The demo account server's scenario (beside the demo settings file, read again at every request) with
// `delayMs` added to every answer: endpoint lists, health checks, logins and the node document.
QJsonObject withDelays(QJsonObject scenario, int delayMs) {
    QJsonArray accounts;
    for (const QJsonValue& account : scenario["accounts"].toArray()) {
        QJsonObject delayed = account.toObject();
        delayed["delay_ms"] = delayMs;
        accounts.append(delayed);
    }
    scenario["accounts"] = accounts;
    QJsonObject lists = scenario["lists"].toObject();
    for (const QString& path : lists.keys()) {
        QJsonObject list = lists[path].toObject();
        list["delay_ms"] = delayMs;
        lists[path] = list;
    }
    scenario["lists"] = lists;
    scenario["node_delay_ms"] = delayMs;
    scenario["origins"] = QJsonObject{{"", QJsonObject{{"health_delay_ms", delayMs}}}};
    return scenario;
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
    // No session bus for the driver and its children: credentials stay in the preference files.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bench-no-bus");
    const QString demoSettings = qEnvironmentVariable("TUNVEXA_SETTINGS_FILE");
    if (demoSettings.isEmpty() || qEnvironmentVariable("TUNVEXA_DEMO_EMAIL").isEmpty()) {
        std::fprintf(stderr, "bench_startup: run it through tools/bench/startup_bench.sh\n");
        return 2;
    }

    // The very first start finds the account server through the endpoint lists; later starts use the
    // address cached by the first and check its health only, as on a user's machine.
    QTemporaryDir config;
    const Run fresh = runOnce("client", config.path());
    QList<qint64> minimalFrames, clientFrames, minimalRss, clientRss;
    Run minimal, client;
    for (int i = 0; i < rounds; ++i) {
        minimal = runOnce("minimal", config.path());
        client = runOnce("client", config.path());
        minimalFrames << minimal.firstFrameMs;
        clientFrames << client.firstFrameMs;
        minimalRss << minimal.rssShownKb;
        clientRss << client.rssShownKb;
    }

    // Stored credentials; the endpoint lists and the default origin accept connections and never answer.
    QTcpServer blackHole;
    blackHole.listen(QHostAddress::LocalHost);
    const QString hole = QString("http://127.0.0.1:%1").arg(blackHole.serverPort());
    QTemporaryDir blackHoled;
    writeBlackHoledSettings(blackHoled.filePath("settings.json"), hole);
    storeDemoCredentials(blackHoled.path());
    QList<qint64> holeFrames;
    Run holeRun;
    for (int i = 0; i < rounds; ++i) {
        holeRun = runOnce("blackholed", blackHoled.path(), {}, {}, blackHoled.filePath("settings.json"));
        holeFrames << holeRun.firstFrameMs;
    }

    // Stored credentials against the account server with 200 ms added to every request.
    const QString scenarioPath = QFileInfo(demoSettings).dir().filePath("scenario.json");
    const QJsonObject scenario = readJson(scenarioPath);
    writeJson(scenarioPath, withDelays(scenario, 200));
    QTemporaryDir signedInConfig;
    storeDemoCredentials(signedInConfig.path());
    const Run slowFresh = runOnce("signedin", signedInConfig.path());
    QList<qint64> slowFrames, slowSignedIn;
    Run slow;
    for (int i = 0; i < rounds; ++i) {
        slow = runOnce("signedin", signedInConfig.path());
        slowFrames << slow.firstFrameMs;
        slowSignedIn << stepAt(slow, "signedIn");
    }
    writeJson(scenarioPath, scenario);

    const qint64 minimalFrame = median(minimalFrames), clientFrame = median(clientFrames);
    std::printf("First frame after process start (median of %d runs):\n", rounds);
    std::printf("  minimal Qt Quick program 404x858          %5lld ms\n",
                static_cast<long long>(minimalFrame));
    std::printf("  client, no session (login form)           %5lld ms   %.2fx the minimal program\n",
                static_cast<long long>(clientFrame),
                minimalFrame > 0 ? double(clientFrame) / minimalFrame : 0.0);
    std::printf("  (first start on a fresh machine, no session: %lld ms)\n",
                static_cast<long long>(fresh.firstFrameMs));
    std::printf("  client, stored session, network black-holed %5lld ms   (goal: under 1000 ms)\n",
                static_cast<long long>(median(holeFrames)));
    std::printf(
        "  client, stored session, +200 ms per account request: first frame %lld ms, signed in %lld ms\n",
        static_cast<long long>(median(slowFrames)), static_cast<long long>(median(slowSignedIn)));
    std::printf(
        "  (first signed-in start with endpoint discovery, +200 ms per request: first frame %lld ms, "
        "signed in %lld ms)\n",
        static_cast<long long>(slowFresh.firstFrameMs),
        static_cast<long long>(stepAt(slowFresh, "signedIn")));
    printSteps("minimal", minimal);
    printSteps("client, no session", client);
    printSteps("client, black-holed", holeRun);
    printSteps("client, +200 ms per request", slow);
    printSteps("client, +200 ms per request, first start", slowFresh);
    std::printf("Resident memory with the window shown (median):\n");
    std::printf("  minimal %s, client %s: %+.1f MB (target <= +30 MB)\n", qPrintable(mb(median(minimalRss))),
                qPrintable(mb(median(clientRss))), (median(clientRss) - median(minimalRss)) / 1024.0);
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
    const Run minimalHeld = runOnce("minimal", heldConfig.path(), hold);
    const Run clientHeld = runOnce("client", heldConfig.path(), hold);
    std::printf(
        "Resident memory with the window hidden after %lld s %s:\n", static_cast<long long>(hold.count()),
        clientHeld.connected ? "connected to the stand-in tunnel core" : "(the client did NOT connect)");
    std::printf("  minimal %s, client %s: %+.1f MB (target <= +15 MB)\n",
                qPrintable(mb(minimalHeld.rssHiddenKb)), qPrintable(mb(clientHeld.rssHiddenKb)),
                (clientHeld.rssHiddenKb - minimalHeld.rssHiddenKb) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argumentAfter(argc, argv, "--child");
    if (mode == nullptr) return runDriver(argc, argv);
    ChildOptions options;
    options.mode = mode;
    if (const char* hold = argumentAfter(argc, argv, "--hold-seconds"))
        options.hold = std::chrono::seconds(atoi(hold));
    if (const char* prefix = argumentAfter(argc, argv, "--screenshot-prefix"))
        options.screenshotPrefix = prefix;
    return runChild(argc, argv, options);
}

#include "bench_startup.moc"
