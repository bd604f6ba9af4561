#include "nodes/latency_probe.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <algorithm>
#include <coroutine>
#include <deque>
#include <vector>

#include "core/detached_task.h"
#include "platform/descriptor_limit.h"

using namespace std::chrono_literals;

// One run as the owner's thread sees it: where its figures go, and the signal that ends it. It is known
// to its probe while it lives.
class ProbeRun : public QObject {
    Q_OBJECT
public:
    ProbeRun(std::set<QObject*>& runs, LatencyProbe::ResultHandler onResult)
        : onResult(std::move(onResult)), runs_(runs) {
        runs_.insert(this);
    }
    ~ProbeRun() override { runs_.erase(this); }
    const LatencyProbe::ResultHandler onResult;

signals:
    void finished(int unmeasured);

private:
    std::set<QObject*>& runs_;
};

// Lives on the probe's thread; every member is used there only. Figures go back through queued calls on
// the run object, which keeps them in order and ahead of the run's end.
class LatencyProbe::Worker : public QObject {
public:
    Worker(std::chrono::milliseconds connectTimeout, int maxInFlight)
        : connectTimeout_(connectTimeout), maxInFlight_(std::max(1, maxInFlight)) {}

    void start(QList<LatencyTarget> targets, ProbeRun* run) {
        detach(runAll(std::move(targets), run), lcNodes(), QStringLiteral("[Sub] "));
    }

private:
    // What one connection attempt found out. `lackedResources` means this process had no socket to
    // spare: the attempt says nothing about the server.
    struct PingResult {
        std::optional<int> milliseconds;
        bool lackedResources = false;
    };
    // Connects to host and port within the connect limit; the time includes resolving the name.
    QCoro::Task<PingResult> tcpPing(QString host, int port);

    QCoro::Task<void> runAll(QList<LatencyTarget> targets, ProbeRun* run);
    QCoro::Task<void> probe(LatencyTarget target, ProbeRun* run, int* unmeasured);
    void releaseTurn();
    void resumeLater(std::deque<std::coroutine_handle<>>& queue);

    // Suspends a probe at the back of `queue` until it is resumed from there.
    struct WaitIn {
        std::deque<std::coroutine_handle<>>& queue;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { queue.push_back(handle); }
        void await_resume() const noexcept {}
    };

    const std::chrono::milliseconds connectTimeout_;
    const int maxInFlight_;
    // Probes of every run holding a turn (connecting, or waiting for a descriptor with their turn kept),
    // and probes waiting for a turn, first come first served. A finished probe hands its turn on.
    int turnsTaken_ = 0;
    std::deque<std::coroutine_handle<>> waitingForTurn_;
    // Probes holding or opening a socket right now, and probes waiting for one to be freed.
    int activeProbes_ = 0;
    std::deque<std::coroutine_handle<>> parkedProbes_;
};

LatencyProbe::LatencyProbe(std::chrono::milliseconds connectTimeout, int maxInFlight, QObject* parent)
    : QObject(parent), worker_(new Worker(connectTimeout, maxInFlight)) {
    thread_.setObjectName(QStringLiteral("latency probe"));
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
}

// Once the worker has stopped, nothing more can be queued to a run; what is queued already is dropped,
// so no unfinished run resumes a caller that is being destroyed with this probe.
LatencyProbe::~LatencyProbe() {
    if (thread_.isRunning()) {
        thread_.quit();
        thread_.wait();
    } else {
        delete worker_;
    }
    for (QObject* run : runs_) QCoreApplication::removePostedEvents(run);
}

QCoro::Task<int> LatencyProbe::run(QList<LatencyTarget> targets, ResultHandler onResult) {
    // Started on first use and kept: a probe run later, when descriptors may be scarce, needs no new
    // thread (and no descriptor for its event loop).
    if (!thread_.isRunning()) thread_.start();
    ProbeRun run(runs_, std::move(onResult));
    QMetaObject::invokeMethod(
        worker_,
        [worker = worker_, targets = std::move(targets), runPointer = &run]() mutable {
            worker->start(std::move(targets), runPointer);
        },
        Qt::QueuedConnection);
    // The run's end can only arrive through this thread's event loop, so it cannot pass before the wait.
    const int unmeasured = co_await qCoro(&run, &ProbeRun::finished);
    co_return unmeasured;
}

QCoro::Task<void> LatencyProbe::Worker::runAll(QList<LatencyTarget> targets, ProbeRun* run) {
    int unmeasured = 0;
    std::vector<QCoro::Task<void>> probes;
    probes.reserve(size_t(targets.size()));
    for (const LatencyTarget& target : targets) probes.push_back(probe(target, run, &unmeasured));
    for (auto& running : probes) co_await running;
    QMetaObject::invokeMethod(
        run, [run, unmeasured] { emit run->finished(unmeasured); }, Qt::QueuedConnection);
}

// One target's probe, once its turn has come. An attempt that found no free descriptor waits until
// another probe closes its socket and tries again, so that a large list never shows servers as timed
// out only because this machine ran short of sockets. When no probe is left that could free one, the
// target stays without a result ("not measured") rather than getting a false timeout.
QCoro::Task<void> LatencyProbe::Worker::probe(LatencyTarget target, ProbeRun* run, int* unmeasured) {
    if (turnsTaken_ < maxInFlight_)
        ++turnsTaken_;
    else
        co_await WaitIn{waitingForTurn_};  // the turn is handed over with the resumption
    for (;;) {
        ++activeProbes_;
        const PingResult result = co_await tcpPing(target.host, target.port);
        --activeProbes_;
        if (!result.lackedResources) {
            resumeLater(parkedProbes_);
            QMetaObject::invokeMethod(
                run, [run, id = target.id, ms = result.milliseconds] { run->onResult(id, ms); },
                Qt::QueuedConnection);
            break;
        }
        if (activeProbes_ == 0) {
            ++*unmeasured;
            resumeLater(parkedProbes_);
            break;
        }
        co_await WaitIn{parkedProbes_};
    }
    releaseTurn();
}

void LatencyProbe::Worker::releaseTurn() {
    if (waitingForTurn_.empty())
        --turnsTaken_;
    else
        resumeLater(waitingForTurn_);
}

void LatencyProbe::Worker::resumeLater(std::deque<std::coroutine_handle<>>& queue) {
    if (queue.empty()) return;
    const std::coroutine_handle<> next = queue.front();
    queue.pop_front();
    // Resumed from the event loop, not from inside the probe that just finished.
    QMetaObject::invokeMethod(
        this, [next] { next.resume(); }, Qt::QueuedConnection);
}

// The stopwatch stops when this thread's event loop learns that the connection is up; nothing else runs
// on that loop, so the figure is the name lookup and the handshake.
QCoro::Task<LatencyProbe::Worker::PingResult> LatencyProbe::Worker::tcpPing(QString host, int port) {
    if (port < 1 || port > 65535) co_return PingResult{};
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QElapsedTimer stopwatch;
    stopwatch.start();
    socket.connectToHost(host, quint16(port));
    bool timedOut = false;
    while (socket.state() != QAbstractSocket::ConnectedState &&
           socket.state() != QAbstractSocket::UnconnectedState) {
        const auto remaining = connectTimeout_ - std::chrono::milliseconds(stopwatch.elapsed());
        if (remaining <= 0ms) {
            timedOut = true;
            break;
        }
        // Coarse timers may fire a little early; the loop measures again before giving up.
        co_await qCoro(&socket, &QAbstractSocket::stateChanged, remaining);
    }
    if (socket.state() == QAbstractSocket::ConnectedState) {
        const int elapsed = int(stopwatch.elapsed());
        socket.abort();
        co_return PingResult{elapsed};
    }
    const QAbstractSocket::SocketError error = socket.error();
    socket.abort();
    // A socket that could not be created reports a resource error; a name lookup that could not
    // open its own descriptor reports a failed lookup, told apart by trying for a descriptor now.
    const bool lackedResources =
        !timedOut &&
        (error == QAbstractSocket::SocketResourceError ||
         ((error == QAbstractSocket::HostNotFoundError || error == QAbstractSocket::UnknownSocketError) &&
          descriptorsExhausted()));
    co_return PingResult{std::nullopt, lackedResources};
}

#include "latency_probe.moc"
