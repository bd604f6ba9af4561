// Process side of the engine: start and stop, the leftover check, launching through the privileged
// channel, waiting for the controller, the process monitor and the clean-up after a stop.
#include "services/desktop_vpn_engine.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/app_error.h"
#include "core/console.h"
#include "platform/app_paths.h"
#include "platform/privileged_channel.h"
#include "platform/process_tools.h"
#include "platform/stop_request_file.h"
#include "services/controller_log_stream.h"

namespace {

const QString kProcessName = QStringLiteral("sing-box");

// The document holds the servers' credentials: only its owner (and root, which runs the tunnel core)
// may read it. The permissions are narrowed before anything is written.
void writeConfigFile(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw AppError("Cannot write " + path + ": " + file.errorString());
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw AppError("Cannot write " + path + ": " + file.errorString());
}

}  // namespace

DesktopVpnEngine::DesktopVpnEngine(PrivilegedChannel& channel, DesktopVpnEngineOptions options,
                                   QObject* parent)
    : QObject(parent), _channel(channel), _options(std::move(options)), _controller(_options.controllerUrl) {}

DesktopVpnEngine::~DesktopVpnEngine() {
    _stopActivity();
}

QCoro::Task<void> DesktopVpnEngine::start(QString configText) {
    const quint64 g = ++_generation;
    _stopActivity();
    _pid.reset();
    const auto lateLaunch = _takePendingLaunch();

    if (const auto cleanup = _cleanupFuture) {
        co_await cleanup->wait();
        if (_cleanupFuture == cleanup) _cleanupFuture.reset();
    }
    // A launch of an overtaken start that has not answered yet: let it answer, so that the leftover
    // check below finds the process it may have started.
    if (lateLaunch) co_await lateLaunch->answered.wait();
    if (_generation != g) co_return;

    co_await _killOrphanProcesses(g);
    if (_generation != g) co_return;
    _state = VpnConnectionState::connecting;
    _emitStatus();

    try {
        const QString workingDirectory = _getWorkingDirectory();
        _configPath = workingDirectory + "/sing-box-config.json";
        writeConfigFile(*_configPath, configText);
        _buildSanitizeMap(configText);
        QFile::remove(workingDirectory + "/cache.db");
        if (_generation != g) co_return;

        const auto executable = _findSingBoxBinary(workingDirectory);
        if (!executable) {
            consoleLine("[Desktop] sing-box binary not found");
            _emitLogLine("sing-box binary not found");
            if (_generation == g) {
                _discardConfigFile();
                _state = VpnConnectionState::disconnected;
                _emitStatus();
            }
            co_return;
        }

        const bool launched = co_await _tryLaunchSingBox(*executable, workingDirectory, g);
        if (_generation != g) co_return;
        if (!launched) {
            co_await stop();
            co_return;
        }

        _connectedAt = _options.clock->now();
        _lastUploadTotal = 0;
        _lastDownloadTotal = 0;
        _state = VpnConnectionState::connected;
        _emitStatus();
        _startPolling();
        consoleLine("[Desktop] VPN connected");
    } catch (const std::exception& error) {
        consoleLine("[Desktop] Start failed: " + QString::fromUtf8(error.what()));
        _emitLogLine("Start failed: " + QString::fromUtf8(error.what()));
        if (_generation == g) {
            _discardConfigFile();
            _state = VpnConnectionState::disconnected;
            _emitStatus();
        }
    }
}

QCoro::Task<void> DesktopVpnEngine::stop() {
    ++_generation;
    _stopActivity();
    _connectedAt.reset();
    _lastUploadTotal = 0;
    _lastDownloadTotal = 0;
    _state = VpnConnectionState::disconnected;
    _emitStatus();

    const auto pid = std::exchange(_pid, std::nullopt);
    const auto configPath = std::exchange(_configPath, std::nullopt);
    auto done = std::make_shared<Completion>();
    // A clean-up still running from an earlier stop finishes first, so that its kill by name can never
    // hit a process launched after this one's clean-up.
    auto previous = std::exchange(_cleanupFuture, done);
    _cleanupProcess(pid, configPath, _takePendingLaunch(), std::move(previous), done);
    consoleLine("[Desktop] VPN disconnected");
    co_return;
}

QCoro::Task<void> DesktopVpnEngine::waitForCleanup() {
    if (const auto cleanup = _cleanupFuture) {
        co_await cleanup->wait();
        if (_cleanupFuture == cleanup) _cleanupFuture.reset();
    }
}

QCoro::Task<void> DesktopVpnEngine::shutdown() {
    _stopActivity();
    if (const auto cleanup = _cleanupFuture) {
        co_await cleanup->wait(_options.shutdownCleanupLimit);
        if (_cleanupFuture == cleanup) _cleanupFuture.reset();
    }
    _state = VpnConnectionState::disconnected;
    _connectedAt.reset();
    const auto pid = std::exchange(_pid, std::nullopt);
    const auto configPath = std::exchange(_configPath, std::nullopt);

    if (pid) {
        _createStopFile();
        try {
            for (int check = 0; check < 6; ++check) {
                co_await _sleep(_options.stopCheckInterval);
                if (!co_await ProcessTools::anyNamed(kProcessName)) break;
            }
            if (co_await ProcessTools::anyNamed(kProcessName)) co_await _channel.killByName(kProcessName);
        } catch (const std::exception& error) {
            consoleLine("[Desktop] Shutdown kill failed: " + QString::fromUtf8(error.what()));
        }
    }
    if (configPath) QFile::remove(*configPath);
}

void DesktopVpnEngine::dispose() {
    _stopActivity();
    if (_pid) {
        _createStopFile();
        _pid.reset();
    }
    _statusClosed = true;
}

QString DesktopVpnEngine::_getWorkingDirectory() const {
    return appSupportDirectory();
}

std::optional<QString> DesktopVpnEngine::_findSingBoxBinary(const QString& workingDirectory) const {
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

QCoro::Task<void> DesktopVpnEngine::_killOrphanProcesses(quint64 g) {
    try {
        if (!co_await ProcessTools::anyNamed(kProcessName) || _generation != g) co_return;
        _createStopFile();
        for (int check = 0; check < 6; ++check) {
            co_await _sleep(_options.stopCheckInterval);
            if (_generation != g) co_return;
            if (!co_await ProcessTools::anyNamed(kProcessName) || _generation != g) co_return;
        }
        bool killed = true;
        try {
            co_await _channel.killByName(kProcessName);
        } catch (const std::exception&) {
            killed = false;
        }
        const QString commandLine = kProcessName + " run";
        if (!killed) co_await ProcessTools::killMatching(commandLine);
        for (int check = 0; check < 6; ++check) {
            co_await _sleep(_options.stopCheckInterval);
            if (_generation != g) co_return;
            if (!co_await ProcessTools::anyNamed(kProcessName)) break;
        }
    } catch (const std::exception&) {
        // The start goes on whatever the check found.
    }
}

QCoro::Task<bool> DesktopVpnEngine::_tryLaunchSingBox(QString executable, QString workingDirectory,
                                                      quint64 g) {
    const bool launched = co_await _launchProcess(executable, *_configPath, workingDirectory, g);
    if (!launched) {
        _emitLogLine("Failed to launch sing-box");
        if (_generation == g) {
            _state = VpnConnectionState::disconnected;
            _emitStatus();
        }
        co_return false;
    }
    if (_generation != g) co_return false;
    const bool ready = co_await _waitForClashApi(g);
    if (_generation != g) co_return false;
    if (ready) {
        _startClashLogStream();
        co_return true;
    }
    _emitLogLine("sing-box failed to start");
    co_return false;
}

QCoro::Task<bool> DesktopVpnEngine::_launchProcess(QString executable, QString configPath,
                                                   QString workingDirectory, quint64 g) {
    const auto pending = std::make_shared<PendingLaunch>();
    _pendingLaunch = pending;
    qint64 pid = 0;
    std::optional<QString> failure;
    try {
        pid = co_await _channel.launch(executable, configPath, workingDirectory);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    pending->pid = pid;
    if (_pendingLaunch == pending) _pendingLaunch.reset();
    pending->answered.finish();

    if (failure) {
        consoleLine("[Desktop] Failed to launch: " + *failure);
        _emitLogLine("Launch error: " + *failure);
        co_return false;
    }
    if (pid < 1) co_return false;
    // Overtaken: the stop or start that overtook this one has taken the process in hand.
    if (_generation != g) co_return true;
    _pid = pid;
    consoleLine("[Desktop] sing-box started as root, PID=" + QString::number(pid));
    _startProcessMonitor();
    co_return true;
}

QCoro::Task<bool> DesktopVpnEngine::_waitForClashApi(quint64 g) {
    for (int attempt = 1; attempt <= _options.readinessAttempts; ++attempt) {
        co_await _sleep(_options.readinessInterval);
        if (_generation != g) co_return false;
        if (_pid) {
            const bool alive = co_await _isProcessAlive();
            if (_generation != g) co_return false;
            if (!alive) {
                _pid.reset();
                co_return false;
            }
        }
        try {
            const auto answer =
                co_await _controller.send("GET", "/connections", std::nullopt, _options.readinessProbeLimit);
            if (_generation != g) co_return false;
            if (answer.status == 200) {
                consoleLine(QString("[Desktop] Clash API ready after %1ms")
                                .arg(attempt * _options.readinessInterval.count()));
                co_return true;
            }
        } catch (const std::exception&) {
            // Not listening yet: try again.
        }
    }
    const auto waited = _options.readinessAttempts * _options.readinessInterval;
    consoleLine(QString("[Desktop] Clash API not ready after %1s").arg(waited.count() / 1000.0));
    co_return false;
}

void DesktopVpnEngine::_startProcessMonitor() {
    _stopProcessMonitor();
    _monitorTimer = std::make_unique<QTimer>();
    _monitorTimer->setInterval(_options.monitorPeriod);
    connect(_monitorTimer.get(), &QTimer::timeout, this, [this] { _monitorTick(); });
    _monitorTimer->start();
}

void DesktopVpnEngine::_stopProcessMonitor() {
    _monitorTimer.reset();
}

QCoro::Task<void> DesktopVpnEngine::_monitorTick() {
    if (_state != VpnConnectionState::connected) co_return;
    const QPointer<DesktopVpnEngine> self(this);
    const quint64 g = _generation;
    bool alive = true;
    try {
        alive = co_await _isProcessAlive();
    } catch (const std::exception& error) {
        consoleLine("[Desktop] Process check failed: " + QString::fromUtf8(error.what()));
    }
    // The answer is about this run's process only while no start or stop has come in between.
    if (!self || alive || _generation != g || _state != VpnConnectionState::connected) co_return;
    consoleLine("[Desktop] sing-box process died (monitor)");
    _pid.reset();
    _discardConfigFile();
    _state = VpnConnectionState::disconnected;
    _connectedAt.reset();
    _stopPolling();
    _stopProcessMonitor();
    _emitStatus();
}

QCoro::Task<bool> DesktopVpnEngine::_isProcessAlive() {
    if (!_pid) co_return false;
    co_return co_await ProcessTools::isRunning(*_pid);
}

QCoro::Task<void> DesktopVpnEngine::_cleanupProcess(std::optional<qint64> pid,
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
        co_await _gracefulShutdownViaApi();
        if (pid) {
            _createStopFile();
            for (int check = 0; check < 8; ++check) {
                co_await _sleep(_options.stopCheckInterval);
                if (!co_await ProcessTools::anyNamed(kProcessName)) break;
            }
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

void DesktopVpnEngine::_createStopFile() {
    writeStopRequestFile();
}

void DesktopVpnEngine::_discardConfigFile() {
    if (const auto path = std::exchange(_configPath, std::nullopt)) QFile::remove(*path);
}

void DesktopVpnEngine::_emitStatus() {
    VpnStatus status;
    status.state = _state;
    status.connectedDuration =
        std::chrono::milliseconds(_connectedAt ? _connectedAt->msecsTo(_options.clock->now()) : 0);
    status.serverName = serverName;
    _publish(status);
}

void DesktopVpnEngine::_publish(const VpnStatus& status) {
    if (_statusClosed) return;
    QMetaObject::invokeMethod(
        this, [this, status] { emit statusChanged(status); }, Qt::QueuedConnection);
}

std::shared_ptr<DesktopVpnEngine::PendingLaunch> DesktopVpnEngine::_takePendingLaunch() {
    return std::exchange(_pendingLaunch, nullptr);
}

QCoro::Task<void> DesktopVpnEngine::_sleep(std::chrono::milliseconds period) {
    // The timer belongs to the engine, so a wait never resumes into an engine that is gone.
    QPointer<QTimer> timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->start(period);
    co_await timer.get();
    delete timer.get();
}

void DesktopVpnEngine::_stopActivity() {
    _stopPolling();
    _stopProcessMonitor();
    _cancelLogStream();
}
