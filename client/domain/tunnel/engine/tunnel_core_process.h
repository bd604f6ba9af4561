#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/completion.h"
#include "tunnel/engine/core_output_log.h"
#include "tunnel/engine/engine_options.h"
#include "tunnel/engine/generation.h"

class PrivilegedChannel;
class ProcessWatch;

// The engine's side of the tunnel core as a process: the configuration document it runs with, fitted to
// the core by the privileged channel, the launch through that channel, the watch that learns of its end from
// the kernel, its output file, and the stop that makes it go. It holds the current run's process and the stop
// still pending; the tunnel's state stays with the engine. Only the process it launched is ever signalled,
// never one found by its name.
class TunnelCoreProcess : public QObject {
    Q_OBJECT
public:
    // What the process side asks of the rest of the engine.
    struct Hooks {
        // Closes the tunnel core's connections; a stop runs it before it ends the process.
        std::function<QCoro::Task<void>()> closeConnections;
    };

    TunnelCoreProcess(PrivilegedChannel& channel, DesktopVpnEngineOptions options, Hooks hooks,
                      QObject* parent = nullptr);
    ~TunnelCoreProcess() override;

    // Ends a core of ours that an earlier run of the client left running, before the first screen, and
    // clears the routing it may have left. Answers the lines for the user's log (none when there was no
    // such core).
    [[nodiscard]] static QCoro::Task<QStringList> stopLeftover(PrivilegedChannel& channel);

    // Stops the earlier run's process, if any (a launch that has not answered yet included), and waits
    // until it has gone.
    [[nodiscard]] QCoro::Task<void> settleEarlierRun();

    // The application-support directory, where the tunnel core runs.
    QString getWorkingDirectory() const;
    // The tunnel-core executable the channel would run from `workingDirectory`.
    std::optional<QString> findSingBoxBinary(const QString& workingDirectory) const;
    // `configText` as the core at `executable` can run it, as the channel fits it; the environment the
    // core needs is kept for the launch. Raises AppError naming the release when it cannot run it.
    [[nodiscard]] QCoro::Task<QString> fitToCore(QString executable, QString configText);
    // Takes `configText` as this run's document and deletes the tunnel core's cache file, which an
    // earlier configuration may have filled.
    void useDocument(const QString& workingDirectory, const QString& configText);

    // Launches the executable on this run's document and watches the process. False when the
    // launch failed; true also when `start` was overtaken meanwhile, as the operation that overtook it
    // has taken the late process in hand.
    [[nodiscard]] QCoro::Task<bool> launchProcess(QString executable, QString workingDirectory,
                                                  Generation::Token start);
    // Why the last launch failed, in the channel's words; none after a launch that succeeded.
    const std::optional<QString>& launchFailure() const { return launchFailure_; }
    bool isProcessAlive() const;
    // True when the launched process has ended; false while it runs, when none is known, or once
    // `start` is overtaken (the process is then the later operation's business).
    [[nodiscard]] QCoro::Task<bool> hasExited(Generation::Token start);
    // The reason the core gave for ending at start (the text of its FATAL line), when it gave one.
    [[nodiscard]] QCoro::Task<std::optional<QString>> startFailure();
    // After the core ended on its own: forgets it and clears the routing it left, saying so in the log.
    [[nodiscard]] QCoro::Task<void> cleanUpAfterDeath();

    // Takes over the current run and ends it in the background, after any earlier stop: closes the
    // connections, signals the process at once (and writes the stop-request file for cores that read
    // it). The answer completes once the process has gone.
    std::shared_ptr<Completion> stopInBackground();
    // Waits for the pending stop, at most `limit` when given.
    [[nodiscard]] QCoro::Task<void> waitForCleanup(
        std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Ends the current run without closing its connections, for the application's end; a launch that has
    // not answered yet is waited for (a bounded time) and its process ended too.
    [[nodiscard]] QCoro::Task<void> shutdown();
    // Asks a running process to stop and forgets it, waiting for nothing.
    void dispose();

signals:
    // A log line for the user, not yet masked.
    void logLine(const QString& line);
    // The launched process ended on its own (no stop asked for it).
    void exited();

private:
    // A "launch" call that has not answered yet. A stop or start that overtakes the launching start takes
    // it in hand, so the process it may still start is stopped instead of running on unnoticed.
    struct PendingLaunch {
        Completion answered;
        qint64 pid = 0;
    };

    // A line for the user's log tab that the console shows too, behind the engine's prefix.
    void _report(QtMsgType level, const QString& line);
    void _watchProcess(qint64 pid);
    [[nodiscard]] QCoro::Task<void> _stopRun(std::shared_ptr<ProcessWatch> watch,
                                             std::shared_ptr<PendingLaunch> lateLaunch,
                                             std::shared_ptr<Completion> previous,
                                             std::shared_ptr<Completion> done);
    [[nodiscard]] QCoro::Task<void> _endProcess(qint64 pid);
    std::shared_ptr<PendingLaunch> _takePendingLaunch();

    PrivilegedChannel& channel_;
    DesktopVpnEngineOptions options_;
    Hooks hooks_;
    std::optional<CoreOutputLog> output_;
    QStringList environment_;
    std::shared_ptr<ProcessWatch> watch_;
    std::unique_ptr<QTimer> outputCheck_;
    QString document_;
    std::shared_ptr<Completion> cleanup_;
    std::shared_ptr<PendingLaunch> pendingLaunch_;
    std::optional<QString> launchFailure_;
};
