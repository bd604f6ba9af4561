// CPU time the client spends on a connected tunnel: the engine with its product periods (1 s traffic
// poll; the core's end comes from the kernel, without polling) connected to the stand-in tunnel core on
// 127.0.0.1:9090, first with a quiet log stream, then with a stream of 1,000 lines per second. The CPU
// of every program the client starts and reaps during a phase (helpers such as ps or ip) is counted
// with its own; the tunnel core's is the core's and is not.
//
// Usage: bench_engine [seconds per phase, default 60] [stand-in path]
// The stand-in defaults to build/tests/fixtures/standin_singbox/sing-box next to this program's folder.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "nodes/server_node.h"
#include "platform/app_paths.h"
#include "process_cpu.h"
#include "tunnel/engine/desktop_vpn_engine.h"
#include "tunnel/privileged/local_privileged_channel.h"
#include "tunnel/process_tools.h"
#include "tunnel/singbox_config_builder.h"

using namespace std::chrono_literals;

namespace {

QList<ServerNode> benchNodes() {
    QList<ServerNode> nodes;
    const char* hosts[] = {"hk1.edge.example", "203.0.113.45", "jp.edge.example"};
    for (int i = 0; i < 3; ++i) {
        ServerNode node;
        node.id = i;
        node.name = QString("Node %1").arg(i);
        node.host = hosts[i];
        node.port = 443 + i;
        node.protocol = ProxyProtocol::trojan;
        node.password = "secret";
        nodes << node;
    }
    return nodes;
}

struct Phase {
    double seconds = 0;
    double ownCpu = 0;
    double helperCpu = 0;
    qint64 lines = 0;
    int snapshots = 0;
};

QCoro::Task<Phase> measure(const qint64& lines, const int& snapshots, std::chrono::seconds length) {
    // Let start-up settle before the clock starts.
    co_await QCoro::sleepFor(2s);
    const qint64 linesBefore = lines;
    const int snapshotsBefore = snapshots;
    const double ownBefore = cpuSeconds(RUSAGE_SELF), helpersBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    co_await QCoro::sleepFor(length);
    Phase phase;
    phase.seconds = wall.elapsed() / 1000.0;
    phase.ownCpu = cpuSeconds(RUSAGE_SELF) - ownBefore;
    phase.helperCpu = cpuSeconds(RUSAGE_CHILDREN) - helpersBefore;
    phase.lines = lines - linesBefore;
    phase.snapshots = snapshots - snapshotsBefore;
    co_return phase;
}

void report(const char* name, double goal, const Phase& phase) {
    const double total = phase.ownCpu + phase.helperCpu;
    std::printf(
        "%-28s %6.1f s  client CPU %7.3f s + children %.3f s = %6.3f %% of one core (goal <= %.1f %%)  "
        "%lld log lines, %d snapshots\n",
        name, phase.seconds, phase.ownCpu, phase.helperCpu, 100.0 * total / phase.seconds, goal,
        static_cast<long long>(phase.lines), phase.snapshots);
    std::fflush(stdout);
}

QCoro::Task<int> run(std::chrono::seconds length, QString standIn) {
    const QString workDir = appSupportDirectory();
    QFile::link(standIn, workDir + "/sing-box");
    writeFile(workDir + "/geoip-cn.srs", QByteArray("SRS\x01", 4));
    writeFile(workDir + "/geosite-cn.srs", QByteArray("SRS\x01", 4));
    if (co_await ProcessTools::anyNamed("sing-box")) {
        std::fprintf(stderr, "a sing-box process is running already; stop it first\n");
        co_return 1;
    }

    LocalPrivilegedChannel channel;
    DesktopVpnEngine engine(channel);
    qint64 lines = 0;
    int snapshots = 0;
    bool connected = false;
    engine.onLogLine = [&lines](const QString&) { ++lines; };
    QObject::connect(&engine, &DesktopVpnEngine::statusChanged, [&](const VpnStatus& status) {
        ++snapshots;
        connected = status.state == VpnConnectionState::connected;
    });
    const QString config = SingboxConfigBuilder::buildSelector(benchNodes(), 0, true, workDir);

    int failures = 0;
    const struct {
        const char* name;
        int rate;
        double goal;
    } phases[] = {{"quiet log stream", 0, 0.3}, {"1,000 log lines per second", 1000, 5.0}};
    for (const auto& [name, rate, goal] : phases) {
        writeFile(workDir + "/sing-box-standin.json",
                  QJsonDocument(QJsonObject{{"log_rate", rate}}).toJson(QJsonDocument::Compact));
        co_await engine.start(config);
        co_await QCoro::sleepFor(100ms);  // the connected snapshot is delivered queued
        if (!connected) {
            std::fprintf(stderr, "the engine did not connect to the stand-in\n");
            co_return 1;
        }
        report(name, goal, co_await measure(lines, snapshots, length));
        failures += connected ? 0 : 1;
        co_await engine.stop();
        co_await engine.waitForCleanup();
    }
    co_await engine.shutdown();
    co_return failures;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const auto length = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 60);
    const QString standIn = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                     : QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                       "/../tests/fixtures/standin_singbox/sing-box");
    if (!QFileInfo(standIn).isExecutable()) {
        std::fprintf(stderr, "stand-in tunnel core not found at %s\n", qPrintable(standIn));
        return 2;
    }
    // Everything the engine writes goes to a directory of its own.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("TMPDIR", (home.path() + "/").toUtf8());
    return QCoro::waitFor(run(length, standIn));
}
