// The cost of testing servers through their own protocols with a user-level tunnel core, for lists of
// several sizes, all on 127.0.0.1.
//
//   bench_protocol_probe [--core PATH] [--in-flight 8,32,128] [--runs N] [COUNT...]   (counts: 10 100 1000)
//
// The server side is the real sing-box (default ../shared/tunnel-core/sing-box-1.10.7 beside the source
// tree) with one shadowsocks inbound per server; every delay test asks, through one of them, for an HTTPS
// page served by a child process with a CA made for the run, which the user-level core trusts through
// SSL_CERT_FILE. The client side is the client's own UserCoreProtocolProbe running the same binary.
//
// For each count and bound on delay tests in flight it prints the wall time of the whole test (core
// start, the tests, core stop; median of the runs), when the first verdict came (about the core's
// start), the verdicts, and the median and slowest delay figure. As the baseline, the TCP connect probe
// of the same servers; last, the node list service's whole probe (both at once) at the client's bound.

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "https_test_server.h"
#include "nodes/latency_probe.h"
#include "nodes/subscription_service.h"
#include "renamed_program.h"
#include "settings/preference_store.h"
#include "tunnel/user_core_protocol_probe.h"

namespace {

using namespace std::chrono_literals;

const QString kPassword = QStringLiteral("bench-password");

struct Page {
    QUrl url;
    QString caFile;
    int keepAlive = -1;
    pid_t child = -1;
};

// The HTTPS page in a child process of its own, so that its TLS work is not counted on the probing
// event loop. Forked before this process makes its QCoreApplication.
Page startPage(int argc, char* argv[]) {
    int info[2], alive[2];
    if (pipe(info) != 0 || pipe(alive) != 0) std::exit(1);
    Page page;
    page.child = fork();
    if (page.child == 0) {
        close(info[0]);
        close(alive[1]);
        QCoreApplication app(argc, argv);
        HttpsTestServer server;
        const QByteArray line = server.ready()
                                    ? server.url().toEncoded() + ' ' + server.caFile().toUtf8() + '\n'
                                    : QByteArray("\n");
        if (write(info[1], line.constData(), size_t(line.size())) != line.size()) _exit(1);
        close(info[1]);
        QSocketNotifier parentGone(alive[0], QSocketNotifier::Read);
        QObject::connect(&parentGone, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        app.exec();
        _exit(0);
    }
    close(info[1]);
    close(alive[0]);
    page.keepAlive = alive[1];
    QByteArray line;
    char c;
    while (read(info[0], &c, 1) == 1 && c != '\n') line += c;
    close(info[0]);
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 2) {
        std::fprintf(stderr, "the HTTPS page could not be made\n");
        std::exit(1);
    }
    page.url = QUrl::fromEncoded(fields[0]);
    page.caFile = QString::fromUtf8(fields[1]);
    return page;
}

// The real core with one shadowsocks inbound per server.
class ServerSide {
public:
    ServerSide(const QString& core, int count) {
        // All ports are held at once, so that they differ, and released just before the core binds them.
        std::vector<std::unique_ptr<QTcpServer>> holders;
        QStringList inbounds;
        for (int i = 0; i < count; ++i) {
            holders.push_back(std::make_unique<QTcpServer>());
            holders.back()->listen(QHostAddress::LocalHost);
            ports.push_back(holders.back()->serverPort());
            inbounds << QStringLiteral(R"({"type":"shadowsocks","listen":"127.0.0.1","listen_port":%1,)"
                                       R"("method":"aes-128-gcm","password":"%2"})")
                            .arg(ports.back())
                            .arg(kPassword);
        }
        holders.clear();
        QFile document(dir_.filePath("server.json"));
        if (!document.open(QIODevice::WriteOnly)) std::exit(1);
        document.write(
            QStringLiteral(R"({"log":{"level":"fatal"},"inbounds":[%1],"outbounds":[{"type":"direct"}]})")
                .arg(inbounds.join(','))
                .toUtf8());
        document.close();
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(core, {"run", "-c", document.fileName()});
        for (int waited = 0; waited < 300 && !listening(); ++waited) QThread::msleep(50);
        if (!listening()) {
            std::fprintf(stderr, "the server-side core did not start\n");
            std::exit(1);
        }
    }
    ~ServerSide() {
        process_.terminate();
        process_.waitForFinished(5000);
    }

    std::vector<quint16> ports;

private:
    bool listening() const {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, ports.back());
        return probe.waitForConnected(100);
    }

    QTemporaryDir dir_;
    QProcess process_;
};

QList<ServerNode> nodesFor(const std::vector<quint16>& ports) {
    QList<ServerNode> nodes;
    for (size_t i = 0; i < ports.size(); ++i) {
        ServerNode node;
        node.id = int(i);
        node.name = QString::number(i);
        node.host = QStringLiteral("127.0.0.1");
        node.port = ports[i];
        node.protocol = ProxyProtocol::shadowsocks;
        node.method = QStringLiteral("aes-128-gcm");
        node.password = kPassword;
        nodes << node;
    }
    return nodes;
}

struct Outcome {
    double wallMs = 0;
    double firstVerdictMs = -1;
    int passed = 0;
    int failed = 0;
    int median = -1;
    int slowest = -1;
};

Outcome probeOnce(const QString& core, const QUrl& page, int inFlight, const QList<ServerNode>& nodes) {
    UserCoreProbeOptions options;
    options.delayTestUrl = page;
    options.maxInFlight = inFlight;
    UserCoreProtocolProbe probe([core] { return std::optional(core); }, options);
    Outcome outcome;
    std::vector<int> figures;
    QElapsedTimer timer;
    timer.start();
    // Named: GCC 12 destroys a temporary argument of a coroutine twice.
    const ProtocolResultHandler onResult = [&](int, ProtocolVerdict verdict, std::optional<int> ms) {
        if (outcome.firstVerdictMs < 0) outcome.firstVerdictMs = double(timer.nsecsElapsed()) / 1e6;
        if (verdict == ProtocolVerdict::passed) {
            ++outcome.passed;
            if (ms) figures.push_back(*ms);
        } else {
            ++outcome.failed;
        }
    };
    QCoro::waitFor(probe.test(nodes, onResult));
    outcome.wallMs = double(timer.nsecsElapsed()) / 1e6;
    if (!figures.empty()) {
        std::sort(figures.begin(), figures.end());
        outcome.median = figures[figures.size() / 2];
        outcome.slowest = figures.back();
    }
    return outcome;
}

double tcpProbeMs(const QList<ServerNode>& nodes) {
    QList<LatencyTarget> targets;
    for (const ServerNode& node : nodes) targets.append({node.id, node.host, node.port});
    LatencyProbe probe(3s);
    const LatencyProbe::ResultHandler ignore = [](int, std::optional<int>) {};
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(probe.run(targets, ignore));
    return double(timer.nsecsElapsed()) / 1e6;
}

double wholeProbeMs(const QString& core, const QUrl& page, const QList<ServerNode>& nodes) {
    QTemporaryDir dir;
    PreferenceStore store(dir.filePath("prefs.ini"));
    SubscriptionService service(store);
    UserCoreProbeOptions options;
    options.delayTestUrl = page;
    UserCoreProtocolProbe probe([core] { return std::optional(core); }, options);
    service.setProtocolProbe(&probe);
    service.setNodes(nodes);
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(service.pingAllNodes());
    return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char* argv[]) {
    const Page page = startPage(argc, argv);
    QCoreApplication app(argc, argv);
    // The core's lines and the service's completion lines stay out of the figures.
    std::freopen("/dev/null", "w", stderr);
    qputenv("SSL_CERT_FILE", page.caFile.toLocal8Bit());

    QString core = QStringLiteral(TUNVEXA_SHARED_DIR "/tunnel-core/sing-box-1.10.7");
    std::vector<int> bounds{8, UserCoreProbeOptions{}.maxInFlight, 128};
    int runs = 3;
    std::vector<int> counts;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--core" && i + 1 < arguments.size()) {
            core = arguments[++i];
        } else if (arguments[i] == "--in-flight" && i + 1 < arguments.size()) {
            bounds.clear();
            for (const QString& bound : arguments[++i].split(','))
                bounds.push_back(std::max(1, bound.toInt()));
        } else if (arguments[i] == "--runs" && i + 1 < arguments.size()) {
            runs = std::max(1, arguments[++i].toInt());
        } else if (arguments[i].toInt() > 0) {
            counts.push_back(arguments[i].toInt());
        } else {
            std::printf(
                "usage: bench_protocol_probe [--core PATH] [--in-flight N,...] [--runs N] [COUNT...]\n");
            return 2;
        }
    }
    if (counts.empty()) counts = {10, 100, 1000};
    if (!QFile::exists(core)) {
        std::printf("no tunnel core at %s (use --core)\n", qPrintable(core));
        return 1;
    }

    // Run under a name of its own: tests of other work on this machine wait while any sing-box runs.
    const QTemporaryDir programs;
    const QString coreName = QFileInfo(core).fileName();
    core =
        linkUnderName(QFileInfo(core).absoluteFilePath(), programs.path(), QStringLiteral("tvx-bench-core"));

    std::printf(
        "Protocol test through a user-level %s against shadowsocks inbounds of the same core on "
        "127.0.0.1 and an HTTPS page; median of %d runs\n",
        qPrintable(coreName), runs);
    for (const int count : counts) {
        const ServerSide servers(core, count);
        const QList<ServerNode> nodes = nodesFor(servers.ports);
        std::printf("%5d servers  TCP connect probe alone (baseline): %8.1f ms wall\n", count,
                    tcpProbeMs(nodes));
        for (const int bound : bounds) {
            std::vector<Outcome> outcomes;
            for (int run = 0; run < runs; ++run) outcomes.push_back(probeOnce(core, page.url, bound, nodes));
            std::sort(outcomes.begin(), outcomes.end(),
                      [](const Outcome& a, const Outcome& b) { return a.wallMs < b.wallMs; });
            const Outcome& o = outcomes[outcomes.size() / 2];
            std::printf(
                "%5d servers  %3d in flight: %8.1f ms wall (best %8.1f), first verdict after %7.1f ms, "
                "%5d passed, %4d failed, median %4d ms, slowest %4d ms\n",
                count, bound, o.wallMs, outcomes.front().wallMs, o.firstVerdictMs, o.passed, o.failed,
                o.median, o.slowest);
            std::fflush(stdout);
        }
        std::printf(
            "%5d servers  whole probe of the node list service (TCP and protocol at once): %8.1f ms\n", count,
            wholeProbeMs(core, page.url, nodes));
        std::fflush(stdout);
    }

    close(page.keepAlive);
    waitpid(page.child, nullptr, 0);
    return 0;
}
