// Click to connected beside the tunnel core's own start, in one run: the connect button's action
// (`ConnectionController::toggleConnection`) with the product's engine options until the VPN service
// reports connected, and, as the baseline, the same core started alone with the same document until its
// controller answers GET /connections (asked every millisecond, by a plain socket). Rounds alternate
// the two. The first click of a run also asks the core for its release once; it is shown on its own.
// Each click is split into its steps: until the core was launched, the readiness wait (the time the
// engine slept between its checks), and the rest.
//
//   bench_connect [ROUNDS [EXTRA_START_MS...]]   (default: 10 rounds; 0, 100 and 250 ms)
//
// EXTRA_START_MS: the stand-in is also told to start that much slower, as a real core with a larger
// document or a slower machine would, so that the engine's back-off is seen at several start times.
//
// Goal: click to connected within 2x the core's own start. The stand-in tunnel core of the tests plays
// the core; the session is signed in to the test account server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "connection_stack.h"
#include "controller_port_lock.h"
#include "standin_tunnel_core.h"
#include "tunnel/process_tools.h"

using namespace std::chrono_literals;

namespace {

// The moments of one click, in milliseconds after it.
struct Click {
    double launched = -1;
    double readinessSlept = -1;  // the engine's own figure: time spent sleeping between checks
    double ready = -1;
    double connected = -1;
};

// Timestamps the engine's log lines of a start; prints nothing.
class StepClock {
public:
    StepClock() {
        clock_ = &elapsed_;
        current_ = &click_;
        previous_ = qInstallMessageHandler(&StepClock::handle);
    }
    ~StepClock() { qInstallMessageHandler(previous_); }

    void begin() {
        click_ = {};
        elapsed_.start();
    }
    Click& click() { return click_; }
    double elapsedMs() const { return elapsed_.nsecsElapsed() / 1e6; }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        static const QRegularExpression ready("Clash API ready after (\\d+)ms");
        const double now = clock_->nsecsElapsed() / 1e6;
        if (message.contains("sing-box started as root")) current_->launched = now;
        if (const auto match = ready.match(message); match.hasMatch()) {
            current_->ready = now;
            current_->readinessSlept = match.captured(1).toDouble();
        }
    }

    static inline QElapsedTimer* clock_ = nullptr;
    static inline Click* current_ = nullptr;
    QElapsedTimer elapsed_;
    Click click_;
    QtMessageHandler previous_;
};

// Runs the event loop until `done` holds or `limitMs` passed; false on the limit.
template <typename Predicate>
bool runUntil(Predicate done, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// One blocking GET /connections on 127.0.0.1: whether the answer's status is 200.
bool controllerAnswers(quint16 port, const QByteArray& secret) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const QByteArray request = "GET /connections HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                   secret + "\r\nConnection: close\r\n\r\n";
        char status[16] = {};
        if (::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) == request.size() &&
            ::recv(fd, status, sizeof status - 1, MSG_WAITALL) > 12)
            answered = QByteArray(status).startsWith("HTTP/1.1 200") ||
                       QByteArray(status).startsWith("HTTP/1.0 200");
    }
    ::close(fd);
    return answered;
}

// The core started alone with `launch`'s document until its controller answers, in milliseconds.
double bareStart(const CoreLaunch& launch) {
    const QJsonObject api = QJsonDocument::fromJson(launch.document.toUtf8())
                                .object()["experimental"]
                                .toObject()["clash_api"]
                                .toObject();
    const quint16 port = QUrl("http://" + api["external_controller"].toString()).port();
    const QByteArray secret = api["secret"].toString().toUtf8();
    const QString path = launch.workDir + "/bench-core-alone.json";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(launch.document.toUtf8()) < 0)
        qFatal("cannot write %s", qPrintable(path));
    file.close();

    QProcess core;
    core.setWorkingDirectory(launch.workDir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : launch.environment)
        environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
    core.setProcessEnvironment(environment);
    core.setStandardOutputFile(QProcess::nullDevice());
    core.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    core.start(launch.executable, {"run", "-c", path});
    double ms = -1;
    while (clock.elapsed() < 10'000 && core.state() != QProcess::NotRunning) {
        if (controllerAnswers(port, secret)) {
            ms = clock.nsecsElapsed() / 1e6;
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    core.terminate();
    if (!core.waitForFinished(5000)) core.kill();
    core.waitForFinished(5000);
    QFile::remove(path);
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void printClick(const char* name, const Click& click, double core) {
    std::printf(
        "  %-22s %6.1f ms  (launched at %5.1f, ready at %5.1f after %3.0f ms of back-off sleep)  "
        "%.2fx the core's start\n",
        name, click.connected, click.launched, click.ready, click.readinessSlept, click.connected / core);
}

// One block of rounds with the core taking `extraStartMs` longer to start than it does on its own.
void measure(int rounds, int extraStartMs, const std::function<Click()>& click, const CoreLaunch& launch) {
    StandInTunnelCore::setKnobs(launch.workDir, {{"start_delay", extraStartMs / 1000.0}});
    std::vector<double> cores, clicks;
    std::vector<Click> all;
    for (int round = 0; round < rounds; ++round) {
        cores.push_back(bareStart(launch));
        all.push_back(click());
        clicks.push_back(all.back().connected);
    }
    const double core = median(cores), connected = median(clicks);
    std::printf("The core starting %s (%d rounds alternating, medians):\n",
                extraStartMs ? qPrintable(QString("%1 ms slower").arg(extraStartMs)) : "as it does", rounds);
    std::printf("  %-22s %6.1f ms  (fastest %.1f, slowest %.1f)\n", "core started alone", core,
                *std::min_element(cores.begin(), cores.end()), *std::max_element(cores.begin(), cores.end()));
    std::printf("  %-22s %6.1f ms  (fastest %.1f, slowest %.1f)  %.2fx the core's start (goal <= 2x)\n",
                "click to connected", connected, *std::min_element(clicks.begin(), clicks.end()),
                *std::max_element(clicks.begin(), clicks.end()), connected / core);
    const auto typical = std::min_element(all.begin(), all.end(), [&](const Click& a, const Click& b) {
        return std::abs(a.connected - connected) < std::abs(b.connected - connected);
    });
    printClick("a median click", *typical, core);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::vector<int> extraStarts;
    for (int i = 2; i < argc; ++i) extraStarts.push_back(std::max(0, std::atoi(argv[i])));
    if (extraStarts.empty()) extraStarts = {0, 100, 250};
    // The engine says when its controller answered at debug level.
    QLoggingCategory::setFilterRules("tunvexa.*.debug=false\ntunvexa.tunnel.debug=true");
    ControllerPortLock portLock;
    // Another program's core would share the machine with the figures: wait a while for it to end.
    if (!runUntil([] { return !QCoro::waitFor(ProcessTools::anyNamed("sing-box")); }, 120'000)) {
        std::fprintf(stderr, "a sing-box process keeps running; stop it first\n");
        return 1;
    }

    ConnectionStack stack{DesktopVpnEngineOptions{}};
    ServerNode node;
    node.name = "Tokyo";
    node.nameEn = "Tokyo";
    node.host = "127.0.0.1";
    node.port = stack.open.port();
    node.protocol = ProxyProtocol::trojan;
    node.password = "secret";
    stack.subscription.setNodes({node});
    stack.subscription.selectNode(stack.subscription.nodes().first());

    StepClock steps;
    const std::function<Click()> click = [&] {
        steps.begin();
        if (!stack.controller.toggleConnection()) qFatal("the connect button was refused");
        if (!runUntil([&] { return stack.vpn.state() == VpnConnectionState::connected; }, 20'000))
            qFatal("the client did not connect to the stand-in tunnel core");
        steps.click().connected = steps.elapsedMs();
        const Click result = steps.click();
        QCoro::waitFor(stack.vpn.stopAndWaitCleanup());
        return result;
    };

    const Click first = click();
    const CoreLaunch launch = stack.channel.lastLaunch;
    const double firstCore = bareStart(launch);
    std::printf("The first click of a run also asks the core for its release:\n");
    printClick("first click", first, firstCore);
    for (const int extraStart : extraStarts) measure(rounds, extraStart, click, launch);
    StandInTunnelCore::setKnobs(launch.workDir, {});
    return 0;
}
