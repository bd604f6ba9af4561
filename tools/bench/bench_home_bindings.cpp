// How much QML the client's window runs per second on the home tab while nothing is done to it: the
// bindings re-evaluated and the signal handlers run, signed in and idle (disconnected), and connected,
// where the traffic poll brings new figures every second. Qt's QML profiler counts them: each state runs
// in a child process of its own (this program with --child STATE) under qmlprofiler, and the child
// marks the measured stretch by re-evaluating a binding of its own at its start and at its end. Run it
// through tools/bench/demo_bench.sh bench_home_bindings, which provides the demo environment (account
// server, stand-in tunnel core) and a display.
//
//   bench_home_bindings [--seconds S] [--qmlprofiler PATH]
//
// S: length of each measured stretch (default 20). PATH: Qt's qmlprofiler (default: the one beside
// Qt's other tools).

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QMap>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlDebuggingEnabler>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "child_arguments.h"
#include "controller_port_lock.h"
#include "core/deliverable_settings.h"
#include "core/detached_task.h"
#include "demo_sign_in.h"
#include "nodes/subscription_service.h"
#include "polling_wait.h"
#include "startup.h"
#include "tunnel/vpn_service.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

namespace {

using namespace std::chrono_literals;

// Where the marker's binding lives: the profiler names every binding by its file.
const QString kMarkerUrl = QStringLiteral("file:///bench_home_bindings/stretch_marker.qml");

struct State {
    const char* name;
    const char* description;
};
constexpr State kStates[] = {{"idle", "signed in, disconnected"},
                             {"connected", "connected, the traffic poll every second"}};

// Signs the client in to the demo account, connects when `state` is "connected", lets it settle and
// marks a stretch of `period` with the marker's binding at both ends.
QCoro::Task<void> runState(Startup& startup, const QString& state, std::chrono::seconds period) {
    // The controller's port belongs to the whole machine: wait for test runs that start the core.
    ControllerPortLock portLock;
    co_await startup.run();
    QQmlComponent markerComponent(startup.view().engine());
    markerComponent.setData("import QtQml\nQtObject { property int stretch: 0; property int seen: stretch }",
                            QUrl(kMarkerUrl));
    const std::unique_ptr<QObject> marker(markerComponent.create());
    if (!marker) throw std::runtime_error(markerComponent.errorString().toStdString());

    co_await signInToDemoAccount(startup);
    SubscriptionService& nodes = startup.subscription();
    VpnService& vpn = startup.vpn();
    if (state == "connected") {
        const ServerNode node = nodes.selectedNode().value_or(nodes.nodes().first());
        detach(vpn.start(node, nodes.nodes(), true), lcTunnel(), QStringLiteral("[Bench] "));
        if (!co_await waitUntil([&] { return vpn.status().state == VpnConnectionState::connected; }, 30s))
            throw std::runtime_error("the client did not connect to the stand-in tunnel core");
    }
    co_await QCoro::sleepFor(3s);
    marker->setProperty("stretch", 1);
    co_await QCoro::sleepFor(period);
    marker->setProperty("stretch", 2);
    co_await vpn.shutdown();
}

int runChild(int argc, char** argv, const QString& state, std::chrono::seconds period) {
    // Before the first engine: lets qmlprofiler, which started this process, attach to it.
    QQmlDebuggingEnabler::enableDebugging(false);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Tunvexa");
    QCoreApplication::setApplicationName("Tunvexa");
    app.setQuitOnLastWindowClosed(false);
    std::unique_ptr<Startup> startup;
    QTimer::singleShot(0, [&] {
        [](const QString& state, std::chrono::seconds period,
           std::unique_ptr<Startup>& startup) -> QCoro::Task<void> {
            int code = 0;
            try {
                DeliverableSettings::load();
                startup = std::make_unique<Startup>();
                co_await runState(*startup, state, period);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench child failed: %s\n", e.what());
                code = 1;
            }
            QCoreApplication::exit(code);
        }(state, period, startup);
    });
    return app.exec();
}

// What one child's trace holds for its measured stretch.
struct Counts {
    double seconds = 0;
    // By the profiler's kind of event ("Binding", "HandlingSignal").
    QMap<QString, int> byKind;
    // By QML file, bindings and handlers together.
    QHash<QString, int> byFile;
};

// Reads a qmlprofiler trace: the events between the last two evaluations of the marker's binding.
std::optional<Counts> readTrace(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    struct Event {
        QString kind, file;
    };
    QHash<int, Event> events;
    struct Range {
        qint64 start;
        int event;
    };
    std::vector<Range> ranges;
    QXmlStreamReader xml(&file);
    int index = -1;
    QString field;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                field = xml.name().toString();
                if (field == QLatin1String("event")) index = xml.attributes().value("index").toInt();
                if (field == QLatin1String("range"))
                    ranges.push_back({xml.attributes().value("startTime").toLongLong(),
                                      xml.attributes().value("eventIndex").toInt()});
                break;
            case QXmlStreamReader::Characters:
                if (index < 0) break;
                if (field == QLatin1String("type")) events[index].kind = xml.text().toString();
                if (field == QLatin1String("filename")) events[index].file = xml.text().toString();
                break;
            case QXmlStreamReader::EndElement:
                if (xml.name() == QLatin1String("event")) index = -1;
                field.clear();
                break;
            default:
                break;
        }
    }
    if (xml.hasError()) return std::nullopt;
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<qint64> marks;
    for (const Range& range : ranges)
        if (events.value(range.event).file == kMarkerUrl) marks.push_back(range.start);
    if (marks.size() < 2) return std::nullopt;
    const qint64 begin = marks[marks.size() - 2], end = marks.back();
    Counts counts;
    counts.seconds = double(end - begin) / 1e9;
    for (const Range& range : ranges) {
        const Event& event = events.value(range.event);
        if (range.start <= begin || range.start >= end || event.file == kMarkerUrl) continue;
        ++counts.byKind[event.kind];
        ++counts.byFile[QFileInfo(event.file).fileName()];
    }
    return counts;
}

std::optional<Counts> runOnce(const QString& qmlprofiler, const QString& state, std::chrono::seconds period,
                              const QTemporaryDir& work) {
    const QString trace = work.filePath(state + ".qtd");
    QProcess profiler;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", work.filePath("config"));
    profiler.setProcessEnvironment(env);
    profiler.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    profiler.start(qmlprofiler, {"--include", "binding,handlingsignal", "--output", trace,
                                 QCoreApplication::applicationFilePath(), "--child", state, "--seconds",
                                 QString::number(period.count())});
    // Generous: the child first waits for the controller's port, which test runs may hold for minutes.
    if (!profiler.waitForFinished(int((period.count() + 600) * 1000))) {
        profiler.kill();
        profiler.waitForFinished();
    }
    return readTrace(trace);
}

double perSecond(int count, const Counts& counts) {
    return counts.seconds > 0 ? count / counts.seconds : 0;
}

void print(const State& state, const Counts& counts) {
    std::printf("  %-10s %7.1f bindings/s  %6.1f handlers/s   (%s, %.1f s)\n", state.name,
                perSecond(counts.byKind.value("Binding"), counts),
                perSecond(counts.byKind.value("HandlingSignal"), counts), state.description, counts.seconds);
    QList<std::pair<int, QString>> files;
    for (auto it = counts.byFile.cbegin(); it != counts.byFile.cend(); ++it)
        files.append({it.value(), it.key()});
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [count, file] : files.mid(0, 8))
        std::printf("  %-10s %7.1f /s  %s\n", "", perSecond(count, counts), qPrintable(file));
}

int runDriver(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"seconds", "length of each measured stretch", "s", "20"});
    parser.addOption({"qmlprofiler", "Qt's QML profiler", "path",
                      QLibraryInfo::path(QLibraryInfo::BinariesPath) + "/qmlprofiler"});
    parser.process(app);
    const std::chrono::seconds period(parser.value("seconds").toInt());
    QTemporaryDir work;
    std::printf(
        "QML run by the window on the home tab, per second over %lld s (then the files that ran most):\n",
        static_cast<long long>(period.count()));
    int failed = 0;
    for (const State& state : kStates) {
        const std::optional<Counts> counts = runOnce(parser.value("qmlprofiler"), state.name, period, work);
        if (!counts) {
            std::printf("  %-10s no trace with a measured stretch (see the lines above)\n", state.name);
            ++failed;
            continue;
        }
        print(state, *counts);
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* state = argumentAfter(argc, argv, "--child");
    if (state == nullptr) return runDriver(argc, argv);
    std::chrono::seconds period(20);
    if (const char* seconds = argumentAfter(argc, argv, "--seconds"))
        period = std::chrono::seconds(atoi(seconds));
    return runChild(argc, argv, state, period);
}
