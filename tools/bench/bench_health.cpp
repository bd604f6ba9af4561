// CPU time the health checks add to a connected, idle tunnel: the client's VPN service and health
// monitor connected to the stand-in tunnel core on 127.0.0.1:9090 (1 s traffic poll, as the product),
// the same interval measured with the checks off and on. The checks run on a short period so that an
// interval holds many of them; the cost of one check is scaled to the product's period of 30 s. The
// server the core's delay test reaches is a separate process (python3 -m http.server), so only the
// client's side of a check is counted.
//
// Usage: bench_health [seconds per phase, default 60] [check period in ms, default 1000] [stand-in path]
// The stand-in defaults to build/tests/fixtures/standin_singbox/sing-box next to this program's folder.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "account/auth_service.h"
#include "nodes/subscription_service.h"
#include "platform/app_paths.h"
#include "process_cpu.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
#include "tagged_server.h"
#include "tunnel/connection_controller.h"
#include "tunnel/privileged/local_privileged_channel.h"
#include "tunnel/process_tools.h"
#include "tunnel/tunnel_health_monitor.h"
#include "tunnel/vpn_service.h"

using namespace std::chrono_literals;

namespace {

struct Phase {
    double seconds = 0;
    double cpu = 0;
    int checks = 0;
};

QCoro::Task<Phase> measure(const int& checks, std::chrono::seconds length) {
    // Let the switch settle before the clock starts.
    co_await QCoro::sleepFor(2s);
    const int checksBefore = checks;
    const double before = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    co_await QCoro::sleepFor(length);
    Phase phase;
    phase.seconds = wall.elapsed() / 1000.0;
    phase.cpu = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - before;
    phase.checks = checks - checksBefore;
    co_return phase;
}

double percentOfCore(double cpu, double seconds) {
    return 100.0 * cpu / seconds;
}

// The server behind the tunnel, answering the delay test's request from a process of its own; its
// request log would otherwise be read by this process, and counted.
bool startServer(QProcess& server, quint16 port, const QString& directory) {
    server.setWorkingDirectory(directory);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start("/usr/bin/python3", {"-m", "http.server", "--bind", "127.0.0.1", QString::number(port)});
    return server.waitForStarted();
}

void report(const Phase& off, const Phase& on, std::chrono::milliseconds period, int unstable) {
    // What the checks added: the phase with them less the same length of the phase without.
    const double added = on.cpu - off.cpu * on.seconds / off.seconds;
    const double perCheckMs = on.checks > 0 ? 1000.0 * added / on.checks : 0;
    std::printf("checks off  %6.1f s  CPU %7.3f s = %6.3f %% of one core\n", off.seconds, off.cpu,
                percentOfCore(off.cpu, off.seconds));
    std::printf(
        "checks on   %6.1f s  CPU %7.3f s = %6.3f %% of one core  %d checks every %lld ms (%d not "
        "stable)\n",
        on.seconds, on.cpu, percentOfCore(on.cpu, on.seconds), on.checks,
        static_cast<long long>(period.count()), unstable);
    std::printf("one check   %.3f ms of CPU; at the product's period of 30 s: %.4f %% of one core\n",
                perCheckMs, percentOfCore(perCheckMs / 1000.0, 30.0));
    std::fflush(stdout);
}

QCoro::Task<int> run(std::chrono::seconds length, std::chrono::milliseconds period, QString standIn) {
    const QString workDir = appSupportDirectory();
    QFile::link(standIn, workDir + "/sing-box");
    writeFile(workDir + "/geoip-cn.srs", QByteArray("SRS\x01", 4));
    writeFile(workDir + "/geosite-cn.srs", QByteArray("SRS\x01", 4));
    if (co_await ProcessTools::anyNamed("sing-box")) {
        std::fprintf(stderr, "a sing-box process is running already; stop it first\n");
        co_return 1;
    }
    const quint16 port = freeLoopbackPort();
    QProcess server;
    if (!startServer(server, port, workDir)) {
        std::fprintf(stderr, "python3 -m http.server did not start\n");
        co_return 1;
    }
    co_await QCoro::sleepFor(500ms);

    PreferenceStore prefs(workDir + "/preferences.ini");
    SettingsService settings(prefs);
    co_await settings.initialize();
    SubscriptionService subscription(prefs);
    AuthService auth(prefs);
    LocalPrivilegedChannel channel;
    DesktopVpnEngineOptions engineOptions;
    engineOptions.delayTestUrl = QUrl("https://bench.tunvexa.example/generate_204");
    VpnService vpn(channel, engineOptions, workDir);
    ConnectionController controller(auth, settings, subscription, vpn);
    TunnelHealthMonitor::Options options;
    options.period = period;
    TunnelHealthMonitor monitor(vpn, settings, controller, options);
    int checks = 0;
    int unstable = 0;
    QObject::connect(&monitor, &TunnelHealthMonitor::checked, [&](const HealthCheck& check) {
        ++checks;
        if (check.verdict != HealthCheck::Verdict::stable) ++unstable;
    });

    ServerNode node;
    node.name = "Bench";
    node.host = "127.0.0.1";
    node.port = port;
    node.protocol = ProxyProtocol::trojan;
    node.password = "secret";
    co_await settings.setCheckHealth(false);
    // Named, not braced: g++ 12 mishandles a braced temporary inside a co_await.
    const QList<ServerNode> nodes{node};
    co_await vpn.start(node, nodes, true);
    co_await QCoro::sleepFor(100ms);  // the connected snapshot is delivered queued
    if (vpn.state() != VpnConnectionState::connected) {
        std::fprintf(stderr, "the VPN service did not connect to the stand-in\n");
        co_return 1;
    }

    const Phase off = co_await measure(checks, length);
    co_await settings.setCheckHealth(true);
    const Phase on = co_await measure(checks, length);
    const bool stillConnected = vpn.state() == VpnConnectionState::connected;
    co_await vpn.shutdown();
    server.terminate();
    server.waitForFinished();
    report(off, on, period, unstable);
    co_return stillConnected ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const auto length = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 60);
    const auto period = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 1000);
    const QString standIn = argc > 3 ? QString::fromLocal8Bit(argv[3])
                                     : QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                       "/../tests/fixtures/standin_singbox/sing-box");
    if (!QFileInfo(standIn).isExecutable()) {
        std::fprintf(stderr, "stand-in tunnel core not found at %s\n", qPrintable(standIn));
        return 2;
    }
    // Everything the client writes goes to a directory of its own.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("TMPDIR", (home.path() + "/").toUtf8());
    return QCoro::waitFor(run(length, period, standIn));
}
