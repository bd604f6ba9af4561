// The engine's own sequences: start, stop, shutdown and dispose, the launch as one step of a start, and
// what becomes of the tunnel's state when its parts report.
#include "services/desktop_vpn_engine.h"

#include "core/console.h"
#include "core/detached_task.h"

// The session and the process manager both read the engine's connected state through callbacks,
// and the process manager asks the session for the API shutdown through closeConnections.
DesktopVpnEngine::DesktopVpnEngine(PrivilegedChannel& channel, DesktopVpnEngineOptions options,
                                   QObject* parent)
    : QObject(parent),
      _options(std::move(options)),
      _session(_options, [this] { return _connected(); }),
      _process(channel, _options,
               {.tunnelUp = [this] { return _connected(); },
                .closeConnections = [this] { return _session.gracefulShutdownViaApi(); }}) {
    connect(&_session, &ControllerSession::trafficPolled, this, &DesktopVpnEngine::_publishTraffic);
    // A failed poll does not drop the tunnel by itself. It first checks whether the process still
    // lives, in a detached task.
    connect(&_session, &ControllerSession::pollFailed, this,
            [this] { detach(_checkProcessAfterFailedPoll(), "[Desktop] "); });
    connect(&_session, &ControllerSession::logLine, this,
            [this](const LogLine& line) { _emitLogLine(line.text, line.level); });
    connect(&_process, &TunnelCoreProcess::exited, this, &DesktopVpnEngine::_handleProcessExit);
    connect(&_process, &TunnelCoreProcess::logLine, this,
            [this](const QString& line) { _emitLogLine(line); });
}

// Stops polling, the process monitor and the log stream, but does not stop the tunnel core.
DesktopVpnEngine::~DesktopVpnEngine() {
    _stopActivity();
}

QCoro::Task<void> DesktopVpnEngine::start(QString configText) {
    // Any later start or stop advances the generation, so `start.overtaken()` after each await
    // stops this sequence from acting on stale state.
    const auto start = _generation.advance();
    _stopActivity();
    // Waits for the previous run's cleanup before leftovers are looked for.
    co_await _process.settleEarlierRun();
    if (start.overtaken()) co_return;

    // Leftover cores are removed before the state turns to connecting.
    co_await _process.killOrphanProcesses(start);
    if (start.overtaken()) co_return;
    _state = VpnConnectionState::connecting;
    _emitStatus();

    try {
        const QString workingDirectory = _process.getWorkingDirectory();
        // The controller this launch serves is chosen now, so that its address and secret are ours alone.
        const QString document = _session.claimController(configText);
        _process.writeConfigFile(workingDirectory, document);
        // The masker learns the document's values here, so later log lines are masked before they
        // are passed on.
        _masker.buildSanitizeMap(document);
        if (start.overtaken()) co_return;

        const auto executable = _process.findSingBoxBinary(workingDirectory);
        if (!executable) {
            consoleLine("[Desktop] sing-box binary not found");
            _emitLogLine("sing-box binary not found");
            _failStart(start);
            co_return;
        }

        const bool launched = co_await _tryLaunchSingBox(*executable, workingDirectory, start);
        if (start.overtaken()) co_return;
        if (!launched) {
            // Through stop, the generation advances, a disconnected status is published and the
            // core is stopped in the background. A launch failure has already published a
            // disconnected status through _failStart.
            co_await stop();
            co_return;
        }

        // The injected clock sets the start point that each later snapshot's connectedDuration
        // counts from.
        _connectedAt = _options.clock->now();
        _state = VpnConnectionState::connected;
        _emitStatus();
        _session.startPolling();
        consoleLine("[Desktop] VPN connected");
    } catch (const std::exception& error) {
        consoleLine("[Desktop] Start failed: " + QString::fromUtf8(error.what()));
        _emitLogLine("Start failed: " + QString::fromUtf8(error.what()));
        // _failStart does nothing for an overtaken start, so an error from a stale start cannot
        // reset a newer one.
        _failStart(start);
    }
}

QCoro::Task<bool> DesktopVpnEngine::_tryLaunchSingBox(QString executable, QString workingDirectory,
                                                      Generation::Token start) {
    if (!co_await _process.launchProcess(executable, workingDirectory, start)) {
        _emitLogLine("Failed to launch sing-box");
        _failStart(start);
        co_return false;
    }
    if (start.overtaken()) co_return false;
    // A named function, not a temporary: GCC 12 destroys a temporary argument of a coroutine twice.
    const std::function<QCoro::Task<bool>()> processExited = [this, start] {
        return _process.hasExited(start);
    };
    // Resolves false if the process-exited check reports the core gone before the API answers.
    const bool ready = co_await _session.waitForClashApi(start, processExited);
    if (start.overtaken()) co_return false;
    if (ready) {
        // The log stream is opened only once the API answers.
        _session.startClashLogStream();
        co_return true;
    }
    _emitLogLine("sing-box failed to start");
    co_return false;
}

void DesktopVpnEngine::_failStart(const Generation::Token& start) {
    // An overtaken start leaves the state and the config file to the newer start or stop.
    if (start.overtaken()) return;
    _process.discardConfigFile();
    _state = VpnConnectionState::disconnected;
    _emitStatus();
}

QCoro::Task<void> DesktopVpnEngine::stop() {
    // Advancing the generation makes a start in progress give up at its next check.
    _generation.advance();
    _stopActivity();
    _connectedAt.reset();
    _state = VpnConnectionState::disconnected;
    _emitStatus();
    // The core is stopped without waiting. waitForCleanup is the way to await the end.
    _process.stopInBackground();
    consoleLine("[Desktop] VPN disconnected");
    co_return;
}

QCoro::Task<void> DesktopVpnEngine::waitForCleanup() {
    co_await _process.waitForCleanup();
}

// Publishes no status: the state is reset silently after a cleanup wait bounded by
// shutdownCleanupLimit.
QCoro::Task<void> DesktopVpnEngine::shutdown() {
    _stopActivity();
    co_await _process.waitForCleanup(_options.shutdownCleanupLimit);
    _state = VpnConnectionState::disconnected;
    _connectedAt.reset();
    co_await _process.shutdown();
}

void DesktopVpnEngine::dispose() {
    _stopActivity();
    _process.dispose();
    // From here on, _publish drops every status.
    _statusClosed = true;
}

QCoro::Task<bool> DesktopVpnEngine::switchClashMode(QString mode) {
    co_return co_await _session.switchClashMode(mode);
}

QCoro::Task<bool> DesktopVpnEngine::switchOutbound(QString tag) {
    co_return co_await _session.switchOutbound(tag);
}

// The tunnel counts only when the state is connected, the API answers within `limit` and the
// process is alive, checked in that order.
QCoro::Task<bool> DesktopVpnEngine::checkTunnel(std::chrono::milliseconds limit) {
    if (!_connected()) co_return false;
    if (!co_await _session.answers(limit)) co_return false;
    co_return co_await _process.isProcessAlive();
}

void DesktopVpnEngine::_handleProcessExit() {
    _process.forgetProcess();
    _dropConnection("[Desktop] sing-box process died (monitor)");
}

QCoro::Task<void> DesktopVpnEngine::_checkProcessAfterFailedPoll() {
    // current() reads the generation without advancing it, so this check never cancels a start.
    const auto now = _generation.current();
    bool alive = true;
    try {
        alive = co_await _process.isProcessAlive();
    } catch (const std::exception& error) {
        consoleLine("[Desktop] Process check failed: " + QString::fromUtf8(error.what()));
    }
    // The answer is about this run's process only while no start or stop has come in between.
    if (alive || now.overtaken() || !_connected()) co_return;
    _dropConnection("[Desktop] sing-box process died");
}

void DesktopVpnEngine::_dropConnection(const QString& reason) {
    consoleLine(reason);
    _state = VpnConnectionState::disconnected;
    _connectedAt.reset();
    _session.stopPolling();
    _process.stopProcessMonitor();
    _process.discardConfigFile();
    _emitStatus();
}

void DesktopVpnEngine::_stopActivity() {
    _session.stopPolling();
    _process.stopProcessMonitor();
    _session.cancelLogStream();
}

VpnStatus DesktopVpnEngine::_snapshot(VpnConnectionState state) const {
    VpnStatus status;
    status.state = state;
    status.connectedDuration =
        std::chrono::milliseconds(_connectedAt ? _connectedAt->msecsTo(_options.clock->now()) : 0);
    status.serverName = serverName;
    return status;
}

void DesktopVpnEngine::_emitStatus() {
    _publish(_snapshot(_state));
}

void DesktopVpnEngine::_publishTraffic(const TrafficReading& reading) {
    VpnStatus status = _snapshot(VpnConnectionState::connected);
    status.uploadTotal = reading.uploadTotal;
    status.downloadTotal = reading.downloadTotal;
    status.uploadSpeed = reading.uploadSpeed;
    status.downloadSpeed = reading.downloadSpeed;
    _publish(status);
}

void DesktopVpnEngine::_publish(const VpnStatus& status) {
    if (_statusClosed) return;
    // The signal is queued, so listeners receive it from the event loop after the current call
    // returns. The snapshot is captured by copy.
    QMetaObject::invokeMethod(
        this, [this, status] { emit statusChanged(status); }, Qt::QueuedConnection);
}

void DesktopVpnEngine::_emitLogLine(const QString& line, std::optional<LogLevel> level) {
    // Blank and whitespace-only lines are dropped.
    if (line.trimmed().isEmpty()) return;
    const QString masked = _masker.sanitizeLog(line);
    // Only the masked text is handed on, and only when a callback is set.
    if (onLogLine) onLogLine(LogLine(masked, level));
}
