#include "services/engine/tunnel_core_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "core/app_error.h"
#include "core/console.h"
#include "core/detached_task.h"
#include "core/owned_timers.h"
#include "platform/app_paths.h"
#include "platform/privileged_channel.h"
#include "platform/process_tools.h"
#include "platform/stop_request_file.h"

namespace {

const QString kProcessName = QStringLiteral("sing-box");

// The document holds the servers' credentials: only its owner (and root, which runs the tunnel core)
// may read it. The permissions are narrowed before anything is written.
void writeConfigText(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw AppError("Cannot write " + path + ": " + file.errorString());
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw AppError("Cannot write " + path + ": " + file.errorString());
}

}  // namespace

TunnelCoreProcess::TunnelCoreProcess(PrivilegedChannel& channel, DesktopVpnEngineOptions options, Hooks hooks,
                                     QObject* parent)
    : QObject(parent), _channel(channel), _options(std::move(options)), _hooks(std::move(hooks)) {}

TunnelCoreProcess::~TunnelCoreProcess() = default;

QCoro::Task<void> TunnelCoreProcess::settleEarlierRun() {
    _pid.reset();
    const auto lateLaunch = _takePendingLaunch();
    co_await waitForCleanup();
    // A launch of an overtaken start that has not answered yet: let it answer, so that the leftover check
    // finds the process it may have started.
    if (lateLaunch) co_await lateLaunch->answered.wait();
}

QCoro::Task<void> TunnelCoreProcess::killOrphanProcesses(Generation::Token start) {
    try {
        if (!co_await ProcessTools::anyNamed(kProcessName) || start.overtaken()) co_return;
        _createStopFile();
        if (co_await _waitUntilNoneRuns(6, &start) || start.overtaken()) co_return;
        bool killed = true;
        try {
            co_await _channel.killByName(kProcessName);
        } catch (const std::exception&) {
            killed = false;
        }
        const QString commandLine = kProcessName + " run";
        if (!killed) co_await ProcessTools::killMatching(commandLine);
        co_await _waitUntilNoneRuns(6, &start);
    } catch (const std::exception&) {
        // The start goes on whatever the check found.
    }
}

void TunnelCoreProcess::discardConfigFile() {
    if (const auto path = std::exchange(_configPath, std::nullopt)) QFile::remove(*path);
}

QString TunnelCoreProcess::getWorkingDirectory() const {
    return appSupportDirectory();
}

void TunnelCoreProcess::writeConfigFile(const QString& workingDirectory, const QString& configText) {
    _configPath = workingDirectory + "/sing-box-config.json";
    writeConfigText(*_configPath, configText);
    QFile::remove(workingDirectory + "/cache.db");
}

std::optional<QString> TunnelCoreProcess::findSingBoxBinary(const QString& workingDirectory) const {
    // A backend that runs its own installed core (the root helper) is never offered another, least of
    // all one from the user's own writable directory; it answers for that core itself.
    if (auto installed = _channel.installedCorePath()) return installed;
    const QString executableDirectory = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        QDir::cleanPath(executableDirectory + "/../Resources/" + kProcessName),
        executableDirectory + "/" + kProcessName,
        workingDirectory + "/" + kProcessName,
    };
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile()) return candidate;
    return std::nullopt;
}

QCoro::Task<bool> TunnelCoreProcess::launchProcess(QString executable, QString workingDirectory,
                                                   Generation::Token start) {
    const auto pending = std::make_shared<PendingLaunch>();
    _pendingLaunch = pending;
    qint64 pid = 0;
    std::optional<QString> failure;
    try {
        pid = co_await _channel.launch(executable, _configPath.value_or(QString()), workingDirectory);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    pending->pid = pid;
    if (_pendingLaunch == pending) _pendingLaunch.reset();
    pending->answered.finish();

    if (failure) {
        consoleLine("[Desktop] Failed to launch: " + *failure);
        emit logLine("Launch error: " + *failure);
        co_return false;
    }
    if (pid < 1) co_return false;
    // Overtaken: the stop or start that overtook this one has taken the process in hand.
    if (start.overtaken()) co_return true;
    _pid = pid;
    consoleLine("[Desktop] sing-box started as root, PID=" + QString::number(pid));
    _startProcessMonitor();
    co_return true;
}

QCoro::Task<bool> TunnelCoreProcess::isProcessAlive() {
    if (!_pid) co_return false;
    co_return co_await ProcessTools::isRunning(*_pid);
}

QCoro::Task<bool> TunnelCoreProcess::hasExited(Generation::Token start) {
    if (!_pid) co_return false;
    const bool alive = co_await isProcessAlive();
    if (alive || start.overtaken()) co_return false;
    _pid.reset();
    co_return true;
}

void TunnelCoreProcess::_startProcessMonitor() {
    stopProcessMonitor();
    _monitorTimer =
        startRepeating(*this, _options.monitorPeriod, [this] { detach(_monitorTick(), "[Desktop] "); });
}

void TunnelCoreProcess::stopProcessMonitor() {
    // Ends this monitor's run: a tick still waiting for its answer gives up.
    _monitorRuns.advance();
    _monitorTimer.reset();
}

QCoro::Task<void> TunnelCoreProcess::_monitorTick() {
    if (!_hooks.tunnelUp()) co_return;
    const auto run = _monitorRuns.current();
    bool alive = true;
    try {
        alive = co_await isProcessAlive();
    } catch (const std::exception& error) {
        consoleLine("[Desktop] Process check failed: " + QString::fromUtf8(error.what()));
    }
    // The answer is about this run's process only while the monitor has not been stopped meanwhile.
    if (run.overtaken() || alive || !_hooks.tunnelUp()) co_return;
    emit exited();
}

void TunnelCoreProcess::forgetProcess() {
    _pid.reset();
}

void TunnelCoreProcess::stopInBackground() {
    const auto pid = std::exchange(_pid, std::nullopt);
    const auto configPath = std::exchange(_configPath, std::nullopt);
    auto done = std::make_shared<Completion>();
    // A clean-up still running from an earlier stop finishes first, so that its kill by name can never
    // hit a process launched after this one's clean-up.
    auto previous = std::exchange(_cleanupFuture, done);
    detach(_cleanupProcess(pid, configPath, _takePendingLaunch(), std::move(previous), done), "[Desktop] ");
}

QCoro::Task<void> TunnelCoreProcess::waitForCleanup(std::optional<std::chrono::milliseconds> limit) {
    if (const auto cleanup = _cleanupFuture) {
        co_await cleanup->wait(limit);
        if (_cleanupFuture == cleanup) _cleanupFuture.reset();
    }
}

QCoro::Task<void> TunnelCoreProcess::shutdown() {
    const auto pid = std::exchange(_pid, std::nullopt);
    const auto configPath = std::exchange(_configPath, std::nullopt);
    if (pid) {
        _createStopFile();
        try {
            co_await _waitUntilNoneRuns(6);
            if (co_await ProcessTools::anyNamed(kProcessName)) co_await _channel.killByName(kProcessName);
        } catch (const std::exception& error) {
            consoleLine("[Desktop] Shutdown kill failed: " + QString::fromUtf8(error.what()));
        }
    }
    if (configPath) QFile::remove(*configPath);
}

void TunnelCoreProcess::dispose() {
    if (!_pid) return;
    _createStopFile();
    _pid.reset();
}

QCoro::Task<void> TunnelCoreProcess::_cleanupProcess(std::optional<qint64> pid,
                                                     std::optional<QString> configPath,
                                                     std::shared_ptr<PendingLaunch> lateLaunch,
                                                     std::shared_ptr<Completion> previous,
                                                     std::shared_ptr<Completion> done) {
    if (previous) co_await previous->wait();
    if (lateLaunch) {
        co_await lateLaunch->answered.wait();
        if (!pid && lateLaunch->pid >= 1) {
            pid = lateLaunch->pid;
            consoleLine("[Desktop] Stopping sing-box launched after the stop, PID=" + QString::number(*pid));
        }
    }
    try {
        co_await _hooks.closeConnections();
        if (pid) {
            _createStopFile();
            co_await _waitUntilNoneRuns(8);
            if (co_await ProcessTools::anyNamed(kProcessName)) {
                consoleLine("[Desktop] Stop file failed, using privileged kill");
                try {
                    co_await _channel.killByName(kProcessName);
                } catch (const std::exception& error) {
                    consoleLine("[Desktop] Privileged kill failed: " + QString::fromUtf8(error.what()));
                }
            }
        }
    } catch (const std::exception& error) {
        consoleLine("[Desktop] Error cleaning up process: " + QString::fromUtf8(error.what()));
    }
    if (configPath) QFile::remove(*configPath);
    done->finish();
}

// `start` points into the caller's frame, which outlives this wait. (A temporary of a class type passed
// by value to a coroutine is destroyed twice by GCC 12, so none is made here.)
QCoro::Task<bool> TunnelCoreProcess::_waitUntilNoneRuns(int checks, const Generation::Token* start) {
    for (int check = 0; check < checks; ++check) {
        co_await sleepOwnedBy(*this, _options.stopCheckInterval);
        if (start && start->overtaken()) co_return false;
        if (!co_await ProcessTools::anyNamed(kProcessName)) co_return true;
        if (start && start->overtaken()) co_return false;
    }
    co_return false;
}

void TunnelCoreProcess::_createStopFile() {
    writeStopRequestFile();
}

std::shared_ptr<TunnelCoreProcess::PendingLaunch> TunnelCoreProcess::_takePendingLaunch() {
    return std::exchange(_pendingLaunch, nullptr);
}
