#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <chrono>
#include <functional>
#include <optional>
#include <set>

// One server to time: its node id, address and port.
struct LatencyTarget {
    int id = -1;
    QString host;
    int port = 0;
};

// Times TCP connects on a thread of its own. The window's event loop can be busy for a second or more
// (start-up, a long list being laid out), and a connect whose end is noticed there would count that wait
// as network time: here every connect is timed by an event loop that does nothing else, and only the
// finished figures travel back to the owner's thread.
//
// At most `maxInFlight` connects are open at a time, over all runs; the other targets wait their turn
// and their stopwatch starts with their own connect. Thousands of sockets at once make every pass of
// the event loop walk all of them, so the list took longer as a whole and each figure grew by the
// time its end waited to be noticed.
class LatencyProbe : public QObject {
    Q_OBJECT
public:
    using ResultHandler = std::function<void(int id, std::optional<int> milliseconds)>;

    // Chosen with bench_probe (see the README's benchmark section).
    static constexpr int kDefaultMaxInFlight = 128;

    explicit LatencyProbe(std::chrono::milliseconds connectTimeout, int maxInFlight = kDefaultMaxInFlight,
                          QObject* parent = nullptr);
    ~LatencyProbe() override;

    // Times every target once, calling `onResult` on this object's thread as each figure is known (no
    // figure: refused, failed or not answered within the limit). Completes with the number of targets
    // left without a result because this process had no socket to spare. Runs may overlap. A run still
    // going when the probe is destroyed never completes: its caller is gone with it.
    [[nodiscard]] QCoro::Task<int> run(QList<LatencyTarget> targets, ResultHandler onResult);

private:
    class Worker;

    QThread thread_;
    Worker* worker_ = nullptr;
    // Runs not yet finished on this thread; each is the context of the worker's queued deliveries.
    std::set<QObject*> runs_;
};
