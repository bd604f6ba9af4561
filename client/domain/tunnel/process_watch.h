#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "core/completion.h"

class QSocketNotifier;

// One running process, held by a handle the kernel ties to that very process, not to its number: it
// learns that the process ended the moment it happens, without asking `ps` or polling, and a signal sent
// through it can never reach a later process that was given the same number.
//
// Linux: a pidfd (pidfd_open), readable once the process has ended, watched on the event loop; signals go
// through pidfd_send_signal. It works for any process the user may see, not only the client's children
// (the helper's core is root's child). docs/macos.md says what stands in for the pidfd on macOS.
class ProcessWatch : public QObject {
    Q_OBJECT
public:
    // Watches `pid`. A process that is gone already (or cannot be watched) counts as ended at once.
    explicit ProcessWatch(qint64 pid, QObject* parent = nullptr);
    ~ProcessWatch() override;
    // A watch shared by whoever awaits it, deleted by the event loop: its last holder may let go inside
    // its own "ended" signal.
    static std::shared_ptr<ProcessWatch> open(qint64 pid);

    qint64 pid() const { return pid_; }
    bool hasEnded() const { return ended_.isDone(); }
    // Completes when the process has ended or `limit` has passed; answers whether it has ended.
    [[nodiscard]] QCoro::Task<bool> waitForEnd(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Sends `signal` to this process while it runs; false once it has ended or when it is not ours to
    // signal.
    bool sendSignal(int signal);

signals:
    void ended();

private:
    void _markEnded();

    qint64 pid_;
    int handle_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    Completion ended_;
};

// When the process `pid` started (field 22 of /proc/PID/stat, clock ticks after boot), or nothing when
// no such process runs (a zombie counts as gone). With the pid it names one process for good: a later
// process given the same number has another start time.
std::optional<QString> processStartTime(qint64 pid);
