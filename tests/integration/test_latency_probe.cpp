/*
 * Integration tests drive SubscriptionService and LatencyProbe against loopback listeners and
 * closed ports. They check which nodes get a figure, how long a probe takes, and what it announces
 * through signals and the console. The probe helper sets the node list, blocks on pingAllNodes and
 * returns the latencies keyed by node id. DescriptorSqueeze starves the process of file
 * descriptors for one scope, so tests can see what happens when sockets cannot be opened.
 * initTestCase raises the descriptor limit once, and each test gets its own console capture.
 */
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include "console_capture.h"
#include "loopback_listener.h"
#include "nodes/subscription_service.h"
#include "platform/descriptor_limit.h"
#include "settings/preference_store.h"
#include "test_environment.h"

using namespace std::chrono_literals;

namespace {

ServerNode nodeAt(const QString& host, int port) {
    ServerNode n;
    n.name = host + ":" + QString::number(port);
    n.host = host;
    n.port = port;
    return n;
}

// Leaves exactly `free` descriptors to the process while the object lives: lowers the soft limit
// near the descriptors in use and takes all the others.
class DescriptorSqueeze {
public:
    explicit DescriptorSqueeze(int free) {
        // The limit in force now is kept so the destructor can put it back.
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        // The highest open descriptor number comes from the entries of /proc/self/fd; the lowered
        // limit must stay above it.
        for (const QString& name : QDir("/proc/self/fd").entryList(QDir::Files | QDir::System))
            highest = std::max(highest, name.toInt());
        rlimit lowered = saved_;
        // The soft limit is set 64 above the highest open descriptor, e.g. highest 20 gives 84, so
        // the dup loop below ends after a few dozen calls.
        lowered.rlim_cur = rlim_t(highest) + 64;
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) qFatal("setrlimit failed");
        // dup returns the lowest free descriptor and fails once none is left under the soft limit,
        // so the loop ends holding every free slot.
        for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
        // Closing the last `free` descriptors taken hands back exactly that many; with free 0 none
        // is released.
        for (int i = 0; i < free; ++i) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    // All held descriptors are released before the original limit comes back.
    ~DescriptorSqueeze() {
        for (const int fd : taken_) ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

}  // namespace

class LatencyProbeTest : public QObject {
    Q_OBJECT

    TestEnvironment env_;
    // env_ is declared first, so its file exists when store_ is built from it; store_ serves every
    // test of the class.
    PreferenceStore store_{env_.file("prefs.ini")};
    std::unique_ptr<ConsoleCapture> console_;

    // The map holds a figure for each measured node, nullopt where the connect failed, and no
    // entry at all for a node that was never measured.
    QMap<int, std::optional<int>> probe(SubscriptionService& service, const QList<ServerNode>& nodes) {
        service.setNodes(nodes);
        QCoro::waitFor(service.pingAllNodes());
        return service.latencies();
    }

private slots:
    void initTestCase() { raiseDescriptorLimit(); }
    // A fresh capture per test keeps lines() to that test's output.
    void init() { console_ = std::make_unique<ConsoleCapture>(); }
    void cleanup() { console_.reset(); }

    // A generous limit shows that refused and answered connections do not wait for it.
    void openAndClosedPorts() {
        LoopbackListener open;
        ClosedPort closed;
        SubscriptionService service(store_, 60s);
        QSignalSpy notified(&service, &Observable::changed);
        QSignalSpy measured(&service, &SubscriptionService::latenciesMeasured);
        QElapsedTimer elapsed;
        elapsed.start();
        const auto latencies =
            probe(service, {nodeAt("127.0.0.1", open.port()), nodeAt("127.0.0.1", closed.port()),
                            nodeAt("localhost", open.port()), nodeAt("127.0.0.1", 0)});
        // Ending well under the 60 s limit shows that neither the refused connect nor port 0
        // waited for it.
        QVERIFY(elapsed.elapsed() < 30'000);
        QCOMPARE(latencies.size(), 4);
        QVERIFY(latencies[0].has_value() && *latencies[0] >= 0);
        QCOMPARE(latencies[1], std::nullopt);
        QVERIFY(latencies[2].has_value());
        QCOMPARE(latencies[3], std::nullopt);
        QVERIFY(!service.isPinging());
        // Every result is announced once, in batches; a batch notifies, and so do setNodes, the start and
        // the end.
        QList<int> announced;
        // Each latenciesMeasured emission carries a list of ids as its first argument; joined and
        // sorted they must be exactly 0 to 3, so no id is missed or repeated.
        for (const QList<QVariant>& batch : measured) announced += batch.at(0).value<QList<int>>();
        std::sort(announced.begin(), announced.end());
        QCOMPARE(announced, (QList<int>{0, 1, 2, 3}));
        QVERIFY(notified.count() >= 1 + 1 + 1);
        QVERIFY(notified.count() <= 1 + 1 + qsizetype(measured.count()) + 1);
        // Only the prefix is compared for node 0 because its figure is not known in advance; node
        // 2's figure is checked exactly.
        QVERIFY(console_->lines().last().startsWith("[Sub] Ping complete: {0: "));
        QVERIFY(console_->lines().last().endsWith(", 1: null, 2: " + QString::number(*latencies[2]) +
                                                  ", 3: null}"));
    }

    void silentHostTimesOutAfterTheLimit() {
        // The test relies on connects to this listener, with its queue filled, getting no answer
        // until the 300 ms limit ends them.
        LoopbackListener silent(0);
        silent.fillQueue();
        LoopbackListener open;
        SubscriptionService service(store_, 300ms);
        QElapsedTimer elapsed;
        elapsed.start();
        const auto latencies =
            probe(service, {nodeAt("127.0.0.1", silent.port()), nodeAt("127.0.0.1", open.port())});
        QVERIFY(elapsed.elapsed() >= 300);
        // The default 1 makes a missing key fail the comparison, so node 0 must be present with
        // nullopt.
        QCOMPARE(latencies.value(0, 1), std::nullopt);
        QVERIFY(latencies.value(1).has_value());
    }

    // The window's event loop held up right after the probe starts (a long layout, the first frame) must
    // not count as network time.
    void busyEventLoopDoesNotInflateFigures() {
        LoopbackListener open;
        SubscriptionService service(store_, 60s);
        service.setNodes({nodeAt("127.0.0.1", open.port()), nodeAt("localhost", open.port())});
        // The probe is started but not awaited; msleep blocks the thread, so the event loop cannot
        // run for 1.5 s.
        auto probe = service.pingAllNodes();
        QThread::msleep(1500);
        QCoro::waitFor(probe);
        for (const int id : {0, 1}) {
            const auto figure = service.latencies().value(id);
            QVERIFY(figure.has_value());
            // A figure under 1000 ms shows the 1500 ms stall was not counted.
            QVERIFY2(*figure < 1000, qPrintable(QString::number(*figure)));
        }
    }

    // Connects beyond the bound wait their turn in list order: with one at a time, a server that never
    // answers holds back the two behind it, which still get their own figures, not its wait.
    void connectsBeyondTheBoundWaitTheirTurn() {
        LoopbackListener silent(0);
        silent.fillQueue();
        LoopbackListener open;
        // A 300 ms limit with one connect at a time.
        LatencyProbe probe(300ms, 1);
        QList<int> order;
        QMap<int, std::optional<int>> figures;
        const LatencyProbe::ResultHandler onResult = [&](int id, std::optional<int> ms) {
            order << id;
            figures[id] = ms;
        };
        const QList<LatencyTarget> targets{
            {7, "127.0.0.1", silent.port()}, {8, "127.0.0.1", open.port()}, {9, "localhost", open.port()}};
        QCOMPARE(QCoro::waitFor(probe.run(targets, onResult)), 0);
        QCOMPARE(order, (QList<int>{7, 8, 9}));
        QCOMPARE(figures[7], std::nullopt);
        for (const int id : {8, 9}) {
            QVERIFY(figures[id].has_value());
            // Under 300 ms shows that 8 and 9 did not inherit node 7's wait.
            QVERIFY2(*figures[id] < 300, qPrintable(QString::number(*figures[id])));
        }
    }

    void secondProbeIsIgnoredWhileOneRuns() {
        LoopbackListener silent(0);
        silent.fillQueue();
        SubscriptionService service(store_, 500ms);
        service.setNodes({nodeAt("127.0.0.1", silent.port())});
        auto first = service.pingAllNodes();
        QVERIFY(service.isPinging());
        // The spy is made after the first probe starts, so only the second call's notifications
        // count.
        QSignalSpy notified(&service, &Observable::changed);
        QCoro::waitFor(service.pingAllNodes());
        QCOMPARE(notified.count(), 0);
        QVERIFY(service.isPinging());
        QCoro::waitFor(first);
        QVERIFY(!service.isPinging());
        // Only the first probe completes and logs.
        QCOMPARE(console_->lines().filter("[Sub] Ping complete").size(), 1);
    }

    // More nodes than free descriptors: probes that find none wait for others to close their sockets,
    // and every node still gets its real result. "localhost" needs descriptors for the name lookup too.
    void probesWaitForFreeSocketsInsteadOfTimingOut() {
        LoopbackListener open;
        ClosedPort closed;
        QList<ServerNode> nodes;
        // Every fifth node, ids 0, 5, … 55, uses "localhost".
        for (int i = 0; i < 60; ++i) nodes << nodeAt(i % 5 == 0 ? "localhost" : "127.0.0.1", open.port());
        // Node 60, on the closed port, must come back nullopt.
        nodes << nodeAt("127.0.0.1", closed.port());
        SubscriptionService service(store_, 60s);
        // This warm-up probe loads whatever probing needs, so nothing loads later under the
        // squeeze.
        probe(service, {nodeAt("127.0.0.1", open.port())});  // everything the probe needs is loaded

        QMap<int, std::optional<int>> latencies;
        {
            // Four free descriptors for 61 nodes.
            DescriptorSqueeze squeeze(4);
            latencies = probe(service, nodes);
        }
        // The squeeze has ended and the limit is back before anything is checked.
        QCOMPARE(latencies.size(), 61);
        for (int i = 0; i < 60; ++i) QVERIFY2(latencies[i].has_value(), qPrintable(QString::number(i)));
        QCOMPARE(latencies[60], std::nullopt);
        QVERIFY(console_->lines().filter("Not measured").isEmpty());
    }

    void probesWithoutAnyFreeSocketAreNotMeasured() {
        LoopbackListener open;
        SubscriptionService service(store_, 60s);
        probe(service, {nodeAt("127.0.0.1", open.port())});

        QMap<int, std::optional<int>> latencies;
        {
            DescriptorSqueeze squeeze(0);
            latencies = probe(service, {nodeAt("127.0.0.1", open.port()), nodeAt("localhost", open.port())});
        }
        // An empty map, not nullopt entries: the nodes count as unmeasured rather than failed.
        QVERIFY2(latencies.isEmpty(), "a node was given a result although no socket could be opened");
        QVERIFY(!service.isPinging());
        QVERIFY(console_->contains("[Sub] Not measured for want of free sockets: 2 nodes"));
        QCOMPARE(console_->lines().last(), "[Sub] Ping complete: {}");
    }

    void raisesTheSoftLimitTowardsTheHardLimit() {
        rlimit before{};
        getrlimit(RLIMIT_NOFILE, &before);
        // Skip when the hard limit is 256 or less, since the soft limit then cannot be lowered to
        // 256 and raised above it.
        if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 256)
            QSKIP("hard limit too low to lower and raise");
        rlimit lowered = before;
        lowered.rlim_cur = 256;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const long raised = raiseDescriptorLimit();
        rlimit after{};
        getrlimit(RLIMIT_NOFILE, &after);
        // Unlimited gives 65536; a finite hard limit is capped at 65536, e.g. 4096 stays 4096.
        const rlim_t expected =
            before.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(before.rlim_max, 65536);
        QCOMPARE(after.rlim_cur, expected);
        QCOMPARE(rlim_t(raised), expected);
        // The original limits are restored for the tests that follow.
        setrlimit(RLIMIT_NOFILE, &before);
    }
};

QTEST_GUILESS_MAIN(LatencyProbeTest)
#include "test_latency_probe.moc"
