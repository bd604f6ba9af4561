// Latency probe of 1,000 nodes at once against 1,000 listeners on 127.0.0.1, all of which answer.
// Prints, for each descriptor limit, the wall time of the whole probe and how many nodes came back
// without a number (false timeouts: every listener answers) or without a result at all (not
// measured for want of sockets). The listeners live in a child process, so the probing process
// spends its descriptors on probe sockets only. Limits: as the process started, the Linux and macOS
// defaults (1,024 and 256), and after raiseDescriptorLimit(). Last, the figures themselves while the
// event loop is held up for 1.5 s just after the probe starts, as a window being built holds it: the
// median and slowest figure must stay near those of an idle loop.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "loopback_listener.h"
#include "platform/descriptor_limit.h"
#include "platform/preference_store.h"
#include "services/subscription_service.h"

namespace {

constexpr int kNodes = 1000;
constexpr int kRuns = 3;

// Starts the listeners in a child process and returns their ports. The child lives until `keepAlive`
// is closed by this process.
std::vector<quint16> startListeners(int& keepAlive, pid_t& child) {
    int ports[2], alive[2];
    if (pipe(ports) != 0 || pipe(alive) != 0) std::exit(1);
    child = fork();
    if (child == 0) {
        close(ports[0]);
        close(alive[1]);
        raiseDescriptorLimit();
        std::vector<std::unique_ptr<LoopbackListener>> listeners;
        for (int i = 0; i < kNodes; ++i) {
            listeners.push_back(std::make_unique<LoopbackListener>());
            const quint16 port = listeners.back()->port();
            if (write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
        }
        close(ports[1]);
        char byte;
        while (read(alive[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(ports[1]);
    close(alive[0]);
    keepAlive = alive[1];
    std::vector<quint16> result(kNodes);
    for (auto& port : result)
        if (read(ports[0], &port, sizeof port) != sizeof port) std::exit(1);
    close(ports[0]);
    return result;
}

void setSoftLimit(rlim_t soft) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min(soft, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

rlim_t softLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

void measure(const char* label, SubscriptionService& service, const QList<ServerNode>& nodes) {
    for (int run = 1; run <= kRuns; ++run) {
        service.setNodes(nodes);
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(service.pingAllNodes());
        const double ms = timer.nsecsElapsed() / 1e6;
        int answered = 0, falseTimeouts = 0, slowest = 0;
        for (const auto& latency : service.latencies()) {
            if (latency) {
                ++answered;
                slowest = std::max(slowest, *latency);
            } else {
                ++falseTimeouts;
            }
        }
        std::printf(
            "%-34s soft limit %6lu  run %d: %7.1f ms wall, %4d answered (slowest %3d ms), %4d false "
            "timeouts, "
            "%4d not measured\n",
            label, static_cast<unsigned long>(softLimit()), run, ms, answered, slowest, falseTimeouts,
            kNodes - answered - falseTimeouts);
    }
}

// Median and slowest figure of the last probe.
std::pair<int, int> medianAndSlowest(const SubscriptionService& service) {
    std::vector<int> figures;
    for (const auto& latency : service.latencies())
        if (latency) figures.push_back(*latency);
    if (figures.empty()) return {-1, -1};
    std::sort(figures.begin(), figures.end());
    return {figures[figures.size() / 2], figures.back()};
}

void measureFigures(SubscriptionService& service, const QList<ServerNode>& nodes) {
    for (const bool busy : {false, true}) {
        service.setNodes(nodes);
        auto probe = service.pingAllNodes();
        if (busy) QThread::msleep(1500);
        QCoro::waitFor(probe);
        const auto [median, slowest] = medianAndSlowest(service);
        std::printf("figures, %-26s median %4d ms, slowest %4d ms\n",
                    busy ? "event loop held for 1.5 s:" : "idle event loop:", median, slowest);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    int keepAlive = -1;
    pid_t child = -1;
    const std::vector<quint16> ports = startListeners(keepAlive, child);

    QCoreApplication app(argc, argv);
    // The service prints every result in its completion line; the figures go to standard output.
    std::freopen("/dev/null", "w", stderr);
    QTemporaryDir dir;
    PreferenceStore store(dir.filePath("prefs.ini"));
    SubscriptionService service(store);
    QList<ServerNode> nodes;
    for (int i = 0; i < kNodes; ++i) {
        ServerNode node;
        node.name = QString::number(i);
        node.host = QStringLiteral("127.0.0.1");
        node.port = ports[size_t(i)];
        nodes << node;
    }

    measure("as the process started", service, nodes);
    setSoftLimit(1024);
    measure("Linux default soft limit", service, nodes);
    setSoftLimit(256);
    measure("macOS default soft limit", service, nodes);
    raiseDescriptorLimit();
    measure("after raiseDescriptorLimit()", service, nodes);
    measureFigures(service, nodes);

    close(keepAlive);
    waitpid(child, nullptr, 0);
    return 0;
}
