// Latency probe of node lists of several sizes against listeners on 127.0.0.1, all of which answer.
//
//   bench_probe [--in-flight all,64,256,1024] [--runs N] [--limits] [COUNT...]   (counts: 10 100 1000 5000)
//
// For each node count and each bound on connects in flight ("all": every socket opened at once, as the
// probe once did), prints the wall time of the whole probe (median of the runs), how many nodes came back
// without a number (false timeouts: every listener answers) or without any result (not measured for want
// of sockets), and the median and slowest figure. With --limits the same is done at the Linux and macOS
// default soft limits on descriptors (1,024 and 256) as well as at the one raiseDescriptorLimit() gives.
// Last, the figures through the node list service while its event loop is held up for 1.5 s just after
// the probe starts, as a window being built holds it: they must stay near those of an idle loop.
//
// The listeners live in a child process, so the probing process spends its descriptors on probe sockets
// only; above 5,000 nodes, nodes share listeners (the kernel completes every handshake either way).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "loopback_listener.h"
#include "nodes/latency_probe.h"
#include "nodes/subscription_service.h"
#include "platform/descriptor_limit.h"
#include "settings/preference_store.h"

namespace {

using namespace std::chrono_literals;

constexpr int kMaxListeners = 5000;
constexpr int kAllAtOnce = 1 << 30;

// Starts `count` listeners in a child process and returns their ports. The child lives until
// `keepAlive` is closed by this process.
std::vector<quint16> startListeners(int count, int& keepAlive, pid_t& child) {
    int ports[2], alive[2];
    if (pipe(ports) != 0 || pipe(alive) != 0) std::exit(1);
    child = fork();
    if (child == 0) {
        close(ports[0]);
        close(alive[1]);
        raiseDescriptorLimit();
        std::vector<std::unique_ptr<LoopbackListener>> listeners;
        for (int i = 0; i < count; ++i) {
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
    std::vector<quint16> result(static_cast<size_t>(count));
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

unsigned long softLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<unsigned long>(limit.rlim_cur);
}

QList<LatencyTarget> targets(int count, const std::vector<quint16>& ports) {
    QList<LatencyTarget> list;
    for (int i = 0; i < count; ++i)
        list.append({i, QStringLiteral("127.0.0.1"), ports[size_t(i) % ports.size()]});
    return list;
}

struct Outcome {
    double wallMs = 0;
    int answered = 0;
    int falseTimeouts = 0;
    int notMeasured = 0;
    int median = -1;
    int slowest = -1;
};

Outcome probeOnce(int inFlight, const QList<LatencyTarget>& list) {
    LatencyProbe probe(3s, inFlight);
    std::vector<int> figures;
    Outcome outcome;
    QElapsedTimer timer;
    timer.start();
    // Named: GCC 12 destroys a temporary argument of a coroutine twice.
    const LatencyProbe::ResultHandler onResult = [&](int, std::optional<int> ms) {
        if (ms)
            figures.push_back(*ms);
        else
            ++outcome.falseTimeouts;
    };
    outcome.notMeasured = QCoro::waitFor(probe.run(list, onResult));
    outcome.wallMs = double(timer.nsecsElapsed()) / 1e6;
    outcome.answered = int(figures.size());
    if (!figures.empty()) {
        std::sort(figures.begin(), figures.end());
        outcome.median = figures[figures.size() / 2];
        outcome.slowest = figures.back();
    }
    return outcome;
}

QString boundName(int inFlight) {
    return inFlight == kAllAtOnce ? QStringLiteral("all at once")
                                  : QStringLiteral("%1 in flight").arg(inFlight);
}

// The median run by wall time, so that its other figures belong to one real run.
void measure(int count, int inFlight, int runs, const std::vector<quint16>& ports) {
    const auto list = targets(count, ports);
    std::vector<Outcome> outcomes;
    for (int run = 0; run < runs; ++run) outcomes.push_back(probeOnce(inFlight, list));
    std::sort(outcomes.begin(), outcomes.end(),
              [](const Outcome& a, const Outcome& b) { return a.wallMs < b.wallMs; });
    const Outcome& o = outcomes[outcomes.size() / 2];
    std::printf(
        "%6d nodes  %-15s soft limit %6lu: %8.1f ms wall (best %7.1f), %6d answered, median %4d ms, "
        "slowest %4d ms, %5d false timeouts, %5d not measured\n",
        count, qPrintable(boundName(inFlight)), softLimit(), o.wallMs, outcomes.front().wallMs, o.answered,
        o.median, o.slowest, o.falseTimeouts, o.notMeasured);
    std::fflush(stdout);
}

void measureWhileBusy(int count, const std::vector<quint16>& ports) {
    QTemporaryDir dir;
    PreferenceStore store(dir.filePath("prefs.ini"));
    SubscriptionService service(store);
    QList<ServerNode> nodes;
    for (const LatencyTarget& target : targets(count, ports)) {
        ServerNode node;
        node.name = QString::number(target.id);
        node.host = target.host;
        node.port = target.port;
        nodes << node;
    }
    for (const bool busy : {false, true}) {
        service.setNodes(nodes);
        auto probe = service.pingAllNodes();
        if (busy) QThread::msleep(1500);
        QCoro::waitFor(probe);
        std::vector<int> figures;
        for (const auto& latency : service.latencies())
            if (latency) figures.push_back(*latency);
        std::sort(figures.begin(), figures.end());
        std::printf("%6d nodes  through the node list service, %-28s median %4d ms, slowest %4d ms\n", count,
                    busy ? "event loop held for 1.5 s:" : "idle event loop:",
                    figures.empty() ? -1 : figures[figures.size() / 2],
                    figures.empty() ? -1 : figures.back());
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The service prints every result in its completion line; the figures go to standard output.
    std::freopen("/dev/null", "w", stderr);

    QStringList arguments = app.arguments().mid(1);
    std::vector<int> bounds{kAllAtOnce, LatencyProbe::kDefaultMaxInFlight};
    int runs = 3;
    bool limits = false;
    std::vector<int> counts;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--in-flight" && i + 1 < arguments.size()) {
            bounds.clear();
            for (const QString& bound : arguments[++i].split(','))
                bounds.push_back(bound == "all" ? kAllAtOnce : bound.toInt());
        } else if (arguments[i] == "--runs" && i + 1 < arguments.size()) {
            runs = std::max(1, arguments[++i].toInt());
        } else if (arguments[i] == "--limits") {
            limits = true;
        } else if (arguments[i].toInt() > 0) {
            counts.push_back(arguments[i].toInt());
        } else {
            std::fprintf(stdout,
                         "usage: bench_probe [--in-flight all,N,...] [--runs N] [--limits] [COUNT...]\n");
            return 2;
        }
    }
    if (counts.empty()) counts = {10, 100, 1000, 5000};
    const int largest = *std::max_element(counts.begin(), counts.end());

    int keepAlive = -1;
    pid_t child = -1;
    const std::vector<quint16> ports = startListeners(std::min(largest, kMaxListeners), keepAlive, child);
    const unsigned long startingLimit = softLimit();
    raiseDescriptorLimit();

    std::printf(
        "Latency probe against listeners on 127.0.0.1 that all answer; median of %d runs "
        "(soft descriptor limit %lu when the process started, %lu after raiseDescriptorLimit())\n",
        runs, startingLimit, softLimit());
    for (const int count : counts)
        for (const int bound : bounds) measure(count, bound, runs, ports);

    if (limits) {
        for (const rlim_t limit : {rlim_t(1024), rlim_t(256)}) {
            setSoftLimit(limit);
            for (const int count : counts)
                if (count > 256)
                    for (const int bound : bounds) measure(count, bound, runs, ports);
        }
        raiseDescriptorLimit();
    }

    measureWhileBusy(std::min(largest, 1000), ports);

    close(keepAlive);
    waitpid(child, nullptr, 0);
    return 0;
}
