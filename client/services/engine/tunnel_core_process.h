#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/completion.h"
#include "services/engine/engine_options.h"
#include "services/engine/generation.h"

class PrivilegedChannel;

// The engine's side of the tunnel core as a process: the configuration file it runs with, the check for
// leftovers of an earlier run, the launch through the privileged channel, the monitor that notices its
// death, and the clean-up that makes it go after a stop. It holds the process id of the current run
// and the clean-up still pending; the tunnel's state stays with the engine.
class TunnelCoreProcess : public QObject {
    Q_OBJECT
public:
    // What the process side asks of the rest of the engine.
    struct Hooks {
        // Whether the tunnel is connected: the monitor looks at the process only while it is.
        std::function<bool()> tunnelUp;
        // Closes the tunnel core's connections; the clean-up runs it before it asks the process to end.
        std::function<QCoro::Task<void>()> closeConnections;
    };

    TunnelCoreProcess(PrivilegedChannel& channel, DesktopVpnEngineOptions options, Hooks hooks,
                      QObject* parent = nullptr);
    ~TunnelCoreProcess() override;

    // Forgets the process of an earlier run without stopping it (the leftover check finds it), then waits
    // for the pending clean-up and for a launch that has not answered yet.
    [[nodiscard]] QCoro::Task<void> settleEarlierRun();
    // Stops any tunnel core still running: the stop-request file first, then the privileged kill (pkill
    // as the current user when that fails). Gives up once `start` is overtaken; never fails.
    [[nodiscard]] QCoro::Task<void> killOrphanProcesses(Generation::Token start);

    // The application-support directory, where the tunnel core runs.
    QString getWorkingDirectory() const;
    // Writes `configText` as this run's configuration file, readable by its owner only, and deletes the
    // tunnel core's cache file. Raises AppError when the file cannot be written.
    void writeConfigFile(const QString& workingDirectory, const QString& configText);
    // Deletes this run's configuration file: it holds the servers' credentials, so it goes as soon as the
    // connection it was for ends or fails.
    void discardConfigFile();
    // The first tunnel-core executable found: in the bundle's resources, beside the running executable,
    // in the working directory.
    std::optional<QString> findSingBoxBinary(const QString& workingDirectory) const;

    // Launches the executable with this run's configuration file and starts the monitor. False when the
    // launch failed; true also when `start` was overtaken meanwhile, as the operation that overtook it
    // has taken the late process in hand.
    [[nodiscard]] QCoro::Task<bool> launchProcess(QString executable, QString workingDirectory,
                                                  Generation::Token start);
    [[nodiscard]] QCoro::Task<bool> isProcessAlive();
    // True when the launched process has ended, which it then forgets; false while it runs, when none is
    // known, or once `start` is overtaken (the process is then the later operation's business).
    [[nodiscard]] QCoro::Task<bool> hasExited(Generation::Token start);
    void stopProcessMonitor();
    // Forgets the process id (the monitor found it gone).
    void forgetProcess();

    // Takes over the current run and cleans it up in the background, after any earlier clean-up: closes
    // the connections, asks the process to stop, kills it by name when it does not, deletes the file.
    void stopInBackground();
    // Waits for the pending clean-up, at most `limit` when given.
    [[nodiscard]] QCoro::Task<void> waitForCleanup(
        std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Ends the current run without closing its connections, for the application's end.
    [[nodiscard]] QCoro::Task<void> shutdown();
    // Asks a running process to stop and forgets it, waiting for nothing.
    void dispose();

signals:
    // A log line for the user, not yet masked.
    void logLine(const QString& line);
    // The monitor found the process gone while the tunnel was connected.
    void exited();

private:
    // A "launch" call that has not answered yet. A stop or start that overtakes the launching start takes
    // it in hand, so the process it may still start is stopped instead of running on unnoticed.
    struct PendingLaunch {
        Completion answered;
        qint64 pid = 0;
    };

    void _startProcessMonitor();
    [[nodiscard]] QCoro::Task<void> _monitorTick();
    [[nodiscard]] QCoro::Task<void> _cleanupProcess(std::optional<qint64> pid,
                                                    std::optional<QString> configPath,
                                                    std::shared_ptr<PendingLaunch> lateLaunch,
                                                    std::shared_ptr<Completion> previous,
                                                    std::shared_ptr<Completion> done);
    [[nodiscard]] QCoro::Task<bool> _waitUntilNoneRuns(int checks, const Generation::Token* start = nullptr);
    void _createStopFile();
    std::shared_ptr<PendingLaunch> _takePendingLaunch();

    PrivilegedChannel& _channel;
    DesktopVpnEngineOptions _options;
    Hooks _hooks;
    std::optional<qint64> _pid;
    std::optional<QString> _configPath;
    std::unique_ptr<QTimer> _monitorTimer;
    Generation _monitorRuns;
    std::shared_ptr<Completion> _cleanupFuture;
    std::shared_ptr<PendingLaunch> _pendingLaunch;
};
