/*
 * Drives the tunnel core's process through the privileged channel: it fits the document to the
 * core, launches the process, watches for its end, and stops it with routing clean-up afterwards.
 * A launch waits in pendingLaunch_ until the channel answers, so a stop arriving meanwhile can
 * take it and end the process the answer names. Stops run detached and are chained through
 * cleanup_, each waiting for the one before. A stop takes watch_ away from the current run.
 */
#include "tunnel/engine/tunnel_core_process.h"

#include <signal.h>

#include <QFile>
#include <QStringList>

#include "core/app_error.h"
#include "core/detached_task.h"
#include "core/log_categories.h"
#include "core/owned_timers.h"
#include "platform/app_paths.h"
#include "tunnel/engine/stop_request_file.h"
#include "tunnel/privileged/privileged_channel.h"
#include "tunnel/process_watch.h"

TunnelCoreProcess::TunnelCoreProcess(PrivilegedChannel& channel, DesktopVpnEngineOptions options, Hooks hooks,
                                     QObject* parent)
    : QObject(parent), channel_(channel), options_(std::move(options)), hooks_(std::move(hooks)) {}

TunnelCoreProcess::~TunnelCoreProcess() = default;

QCoro::Task<QStringList> TunnelCoreProcess::stopLeftover(PrivilegedChannel& channel) {
    QStringList lines;
    try {
        const qint64 pid = co_await channel.stopLeftoverCore();
        // A PID below 1 means nothing was left running; routing clean-up is asked only after a
        // leftover was stopped. Any failure is logged, and the lines gathered so far are answered.
        if (pid < 1) co_return lines;
        const QString stopped =
            "Stopped sing-box left running by an earlier run (PID " + QString::number(pid) + ")";
        qCInfo(lcHelper).noquote() << "[Desktop] " + stopped;
        lines << stopped;
        const QString cleaned = co_await channel.cleanUpAfterCore();
        if (!cleaned.isEmpty()) {
            qCInfo(lcHelper).noquote() << "[Desktop] " + cleaned;
            lines << cleaned;
        }
    } catch (const std::exception& error) {
        qCWarning(lcHelper).noquote()
            << "[Desktop] Leftover sing-box check failed: " + AppError::textOf(error);
    }
    co_return lines;
}

QCoro::Task<void> TunnelCoreProcess::settleEarlierRun() {
    // A watched process or an unanswered launch of an earlier run is stopped first; the wait then
    // covers that stop and any earlier one.
    if (watch_ || pendingLaunch_) stopInBackground();
    co_await waitForCleanup();
}

QString TunnelCoreProcess::getWorkingDirectory() const {
    return appSupportDirectory();
}

std::optional<QString> TunnelCoreProcess::findSingBoxBinary(const QString& workingDirectory) const {
    return channel_.findCore(workingDirectory);
}

QCoro::Task<QString> TunnelCoreProcess::fitToCore(QString executable, QString configText) {
    // Cleared before the await, so a fit that throws leaves no environment from an earlier binary
    // for the next launch.
    environment_.clear();
    const FittedDocument fitted = co_await channel_.fitToCore(executable, configText);
    environment_ = fitted.environment;
    co_return fitted.document;
}

void TunnelCoreProcess::useDocument(const QString& workingDirectory, const QString& configText) {
    document_ = configText;
    QFile::remove(workingDirectory + "/cache.db");
}

QCoro::Task<bool> TunnelCoreProcess::launchProcess(QString executable, QString workingDirectory,
                                                   Generation::Token start) {
    // Registered before the await, so a stop arriving during the launch can take it and wait for
    // its PID.
    const auto pending = std::make_shared<PendingLaunch>();
    pendingLaunch_ = pending;
    output_.emplace(workingDirectory, options_.outputSizeLimit);
    // The channel keeps what it needs of the document for as long as its core runs; this side does not.
    CoreLaunch launch{.document = std::exchange(document_, QString()),
                      .executable = executable,
                      .workDir = workingDirectory,
                      .environment = environment_,
                      .outputPath = output_->beginRun()};
    qint64 pid = 0;
    std::optional<QString> failure;
    try {
        pid = co_await channel_.launch(launch);
    } catch (const std::exception& error) {
        failure = AppError::textOf(error);
    }
    // The PID is stored and answered is finished even on failure, so a stop waiting on this launch
    // never hangs. The pending launch is cleared only if no stop or newer launch has replaced it.
    pending->pid = pid;
    if (pendingLaunch_ == pending) pendingLaunch_.reset();
    pending->answered.finish();

    launchFailure_ = failure;
    if (failure) {
        qCWarning(lcHelper).noquote() << "[Desktop] Failed to launch: " + *failure;
        emit logLine("Launch error: " + *failure);
        co_return false;
    }
    // A PID below 1 without an exception leaves launchFailure_ empty, so the caller uses its own
    // default text.
    if (pid < 1) co_return false;
    // Overtaken: the stop or start that overtook this one has taken the process in hand.
    if (start.overtaken()) co_return true;
    qCInfo(lcHelper).noquote() << "[Desktop] sing-box started as root, PID=" + QString::number(pid);
    _watchProcess(pid);
    co_return true;
}

void TunnelCoreProcess::_report(QtMsgType level, const QString& line) {
    logAt(lcHelper(), level, "[Desktop] " + line);
    emit logLine(line);
}

void TunnelCoreProcess::_watchProcess(qint64 pid) {
    watch_ = ProcessWatch::open(pid);
    // Only the current run's process reports: a stop takes the watch away first.
    connect(watch_.get(), &ProcessWatch::ended, this, [this, watch = watch_.get()] {
        // Each callback compares with the watch it was made for, so a watch dropped by a stop or
        // replaced by a later launch emits nothing.
        if (watch_.get() == watch) emit exited();
    });
    outputCheck_ = startRepeating(*this, options_.outputCheckPeriod, [this] {
        if (output_) output_->keepWithinLimit();
    });
}

bool TunnelCoreProcess::isProcessAlive() const {
    return watch_ && !watch_->hasEnded();
}

QCoro::Task<bool> TunnelCoreProcess::hasExited(Generation::Token start) {
    co_return watch_ && watch_->hasEnded() && !start.overtaken();
}

QCoro::Task<std::optional<QString>> TunnelCoreProcess::startFailure() {
    // A backend that cannot be asked leaves the failure without its reason, not the start without an end.
    std::optional<QString> reason;
    try {
        reason = co_await channel_.startFailure();
    } catch (const std::exception& error) {
        qCWarning(lcHelper).noquote()
            << "[Desktop] Cannot ask for the reason sing-box failed: " + AppError::textOf(error);
        co_return std::nullopt;
    }
    // The channel's reason wins; only when it gives none is the reason read from this run's output
    // file.
    if (!reason && output_) reason = output_->fatalReason();
    co_return reason;
}

QCoro::Task<void> TunnelCoreProcess::cleanUpAfterDeath() {
    // Dropped before the clean-up is awaited, so isProcessAlive is already false and the ended
    // watch cannot report again.
    watch_.reset();
    outputCheck_.reset();
    QString line;
    QtMsgType level = QtInfoMsg;
    try {
        line = co_await channel_.cleanUpAfterCore();
        if (line.isEmpty()) line = QStringLiteral("No routing rules left by sing-box");
    } catch (const std::exception& error) {
        line = "Routing clean-up after sing-box failed: " + AppError::textOf(error);
        level = QtWarningMsg;
    }
    _report(level, line);
}

std::shared_ptr<Completion> TunnelCoreProcess::stopInBackground() {
    outputCheck_.reset();
    auto done = std::make_shared<Completion>();
    // A stop still running from an earlier one finishes first, so that a process launched after this
    // one's can never be taken for this one's.
    auto previous = std::exchange(cleanup_, done);
    // Named variables: GCC 12 destroys temporaries passed to a coroutine twice.
    auto watch = std::exchange(watch_, nullptr);
    auto lateLaunch = _takePendingLaunch();
    detach(_stopRun(watch, lateLaunch, previous, done), lcHelper(), "[Desktop] ");
    return done;
}

QCoro::Task<void> TunnelCoreProcess::waitForCleanup(std::optional<std::chrono::milliseconds> limit) {
    if (const auto cleanup = cleanup_) {
        co_await cleanup->wait(limit);
        // Cleared only if no newer stop has replaced it meanwhile, so a later stop's completion is
        // kept.
        if (cleanup_ == cleanup) cleanup_.reset();
    }
}

QCoro::Task<void> TunnelCoreProcess::_stopRun(std::shared_ptr<ProcessWatch> watch,
                                              std::shared_ptr<PendingLaunch> lateLaunch,
                                              std::shared_ptr<Completion> previous,
                                              std::shared_ptr<Completion> done) {
    if (previous) co_await previous->wait();
    // A watch whose process has already ended gives no PID. A stop with neither a live watch nor
    // an answered late launch ends no process and only finishes done.
    qint64 pid = watch && !watch->hasEnded() ? watch->pid() : 0;
    if (lateLaunch) {
        co_await lateLaunch->answered.wait();
        // The late launch's PID counts only when no watch was taken.
        if (!watch && lateLaunch->pid >= 1) {
            pid = lateLaunch->pid;
            qCInfo(lcHelper).noquote()
                << "[Desktop] Stopping sing-box launched after the stop, PID=" + QString::number(pid);
        }
    }
    try {
        if (pid) {
            // Connections close through the controller before the process is signalled. A throw
            // from either skips the rest and is reported, but done still finishes.
            co_await hooks_.closeConnections();
            co_await _endProcess(pid);
        }
    } catch (const std::exception& error) {
        // The backend's reason reaches the user's log as a failed launch's does.
        qCWarning(lcHelper).noquote() << "[Desktop] Error stopping sing-box: " + AppError::textOf(error);
        emit logLine("Stop error: " + AppError::textOf(error));
    }
    done->finish();
}

// The stop-request file stays for cores that watch it; the real one does not, so the process is
// signalled at once.
QCoro::Task<void> TunnelCoreProcess::_endProcess(qint64 pid) {
    writeStopRequestFile();
    co_await channel_.stopCore(pid);
    const QString cleaned = co_await channel_.cleanUpAfterCore();
    if (!cleaned.isEmpty()) _report(QtInfoMsg, cleaned);
}

QCoro::Task<void> TunnelCoreProcess::shutdown() {
    outputCheck_.reset();
    const auto watch = std::exchange(watch_, nullptr);
    const auto lateLaunch = _takePendingLaunch();
    qint64 pid = watch && !watch->hasEnded() ? watch->pid() : 0;
    const std::optional<std::chrono::milliseconds> limit = options_.shutdownCleanupLimit;
    // The && skips the wait when no launch is pending. If shutdownCleanupLimit passes first,
    // answered is false, and only a live watched PID is ended.
    const bool answered = lateLaunch && co_await lateLaunch->answered.wait(limit);
    if (answered && !pid && lateLaunch->pid >= 1) {
        pid = lateLaunch->pid;
        qCInfo(lcHelper).noquote() << "[Desktop] Stopping sing-box launched during the shutdown, PID=" +
                                          QString::number(pid);
    }
    if (pid) {
        try {
            co_await _endProcess(pid);
        } catch (const std::exception& error) {
            qCWarning(lcHelper).noquote() << "[Desktop] Shutdown stop failed: " + AppError::textOf(error);
        }
    }
}

// Nothing is awaited here: the watched process gets SIGTERM through its watch, and no connection
// closing or routing clean-up runs.
void TunnelCoreProcess::dispose() {
    outputCheck_.reset();
    if (!watch_) return;
    writeStopRequestFile();
    watch_->sendSignal(SIGTERM);
    watch_.reset();
}

std::shared_ptr<TunnelCoreProcess::PendingLaunch> TunnelCoreProcess::_takePendingLaunch() {
    // Leaves pendingLaunch_ empty, so the launch's own completion clears nothing newer and only
    // the taker ends its process.
    return std::exchange(pendingLaunch_, nullptr);
}
