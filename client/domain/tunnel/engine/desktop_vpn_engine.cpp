// The engine's own sequences: start, stop, shutdown and dispose, the launch as one step of a start, and
// what becomes of the tunnel's state when its parts report.
#include "tunnel/engine/desktop_vpn_engine.h"

#include <QCoro/QCoroSignal>

#include "core/app_error.h"
#include "core/detached_task.h"
#include "core/log_categories.h"

DesktopVpnEngine::DesktopVpnEngine(PrivilegedChannel& channel, DesktopVpnEngineOptions options,
                                   QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      session_(options_, [this] { return _connected(); }),
      process_(channel, options_,
               {.closeConnections = [this] { return session_.gracefulShutdownViaApi(); }}) {
    connect(&session_, &ControllerSession::trafficPolled, this, &DesktopVpnEngine::_publishTraffic);
    connect(&session_, &ControllerSession::logLine, this,
            [this](const LogLine& line) { _emitLogLine(line.text, line.level); });
    connect(&process_, &TunnelCoreProcess::exited, this, &DesktopVpnEngine::_handleProcessExit);
    connect(&process_, &TunnelCoreProcess::logLine, this,
            [this](const QString& line) { _emitLogLine(line); });
}

DesktopVpnEngine::~DesktopVpnEngine() {
    _stopActivity();
}

QCoro::Task<void> DesktopVpnEngine::start(QString configText) {
    const auto start = generation_.advance();
    _stopActivity();
    co_await process_.settleEarlierRun();
    if (start.overtaken()) co_return;
    state_ = VpnConnectionState::connecting;
    _emitStatus();

    bool failed = false;
    startFailure_ = QStringLiteral("sing-box failed to start");
    try {
        failed = !co_await _runStart(configText, start);
    } catch (const std::exception& error) {
        _report(QtWarningMsg, "Start failed: " + AppError::textOf(error));
        startFailure_ = AppError::textOf(error);
        failed = true;
    }
    if (!failed) co_return;
    if (!start.overtaken()) emit startFailed(startFailure_);
    // Whatever failed after the launch, the process it started is stopped and the document removed.
    co_await _failStart(start);
}

QCoro::Task<bool> DesktopVpnEngine::_runStart(QString configText, Generation::Token start) {
    const QString workingDirectory = process_.getWorkingDirectory();
    const auto executable = process_.findSingBoxBinary(workingDirectory);
    if (!executable) {
        _report(QtWarningMsg, "sing-box binary not found");
        startFailure_ = QStringLiteral("sing-box binary not found");
        co_return false;
    }
    const QString fitted = co_await process_.fitToCore(*executable, configText);
    if (start.overtaken()) co_return true;
    // The controller this launch serves is chosen now, so that its address and secret are ours alone.
    const QString document = session_.claimController(fitted);
    process_.useDocument(workingDirectory, document);
    masker_.buildSanitizeMap(document);

    const bool launched = co_await _tryLaunchSingBox(*executable, workingDirectory, start);
    if (start.overtaken()) co_return true;
    if (!launched) co_return false;

    connectedAt_ = options_.clock->now();
    state_ = VpnConnectionState::connected;
    _emitStatus();
    session_.startPolling();
    qCInfo(lcTunnel).noquote() << "[Desktop] VPN connected";
    co_return true;
}

QCoro::Task<bool> DesktopVpnEngine::_tryLaunchSingBox(QString executable, QString workingDirectory,
                                                      Generation::Token start) {
    if (!co_await process_.launchProcess(executable, workingDirectory, start)) {
        _emitLogLine("Failed to launch sing-box");
        startFailure_ = process_.launchFailure().value_or(QStringLiteral("Failed to launch sing-box"));
        co_return false;
    }
    if (start.overtaken()) co_return false;
    // A named function, not a temporary: GCC 12 destroys a temporary argument of a coroutine twice.
    const std::function<QCoro::Task<bool>()> processExited = [this, start] {
        return process_.hasExited(start);
    };
    const bool ready = co_await session_.waitForClashApi(start, processExited);
    if (start.overtaken()) co_return false;
    if (ready) {
        session_.startClashLogStream();
        co_return true;
    }
    // The core's own words, when it ended with them: its FATAL line and the reason in the error.
    std::optional<QString> reason;
    if (!process_.isProcessAlive()) reason = co_await process_.startFailure();
    if (start.overtaken()) co_return false;
    if (reason) {
        _emitLogLine("FATAL " + *reason);
        _report(QtWarningMsg, "sing-box failed to start: " + *reason);
        startFailure_ = "sing-box failed to start: " + *reason;
    } else {
        _emitLogLine("sing-box failed to start");
    }
    co_return false;
}

QCoro::Task<void> DesktopVpnEngine::_failStart(Generation::Token start) {
    if (start.overtaken()) co_return;
    co_await _endRun(start);
}

QCoro::Task<void> DesktopVpnEngine::_endRun(Generation::Token operation) {
    _stopActivity();
    connectedAt_.reset();
    const auto gone = process_.stopInBackground();
    co_await gone->wait();
    if (operation.overtaken()) co_return;
    state_ = VpnConnectionState::disconnected;
    _emitStatus();
}

QCoro::Task<void> DesktopVpnEngine::stop() {
    const auto stop = generation_.advance();
    co_await _endRun(stop);
    qCInfo(lcTunnel).noquote() << "[Desktop] VPN disconnected";
    // The core is gone by now; whoever awaited the stop sees the disconnected snapshot, not a state
    // still disconnecting that would turn a following start away.
    co_await _queuedStatusDelivered();
}

QCoro::Task<void> DesktopVpnEngine::_queuedStatusDelivered() {
    if (statusClosed_) co_return;
    // Queued calls to one receiver run in the order they were posted.
    QMetaObject::invokeMethod(
        this, [this] { emit queuedStatusDelivered(); }, Qt::QueuedConnection);
    co_await qCoro(this, &DesktopVpnEngine::queuedStatusDelivered);
}

QCoro::Task<void> DesktopVpnEngine::waitForCleanup() {
    co_await process_.waitForCleanup();
}

QCoro::Task<void> DesktopVpnEngine::shutdown() {
    // A start still under way gives up at its next step; the process it launched is ended below.
    generation_.advance();
    _stopActivity();
    const std::optional<std::chrono::milliseconds> limit = options_.shutdownCleanupLimit;
    co_await process_.waitForCleanup(limit);
    state_ = VpnConnectionState::disconnected;
    connectedAt_.reset();
    co_await process_.shutdown();
}

void DesktopVpnEngine::dispose() {
    _stopActivity();
    process_.dispose();
    statusClosed_ = true;
}

QCoro::Task<bool> DesktopVpnEngine::switchClashMode(QString mode) {
    co_return co_await session_.switchClashMode(mode);
}

QCoro::Task<bool> DesktopVpnEngine::switchOutbound(QString tag) {
    co_return co_await session_.switchOutbound(tag);
}

QCoro::Task<OutboundDelay> DesktopVpnEngine::testOutboundDelay(QString tag) {
    if (!_connected()) co_return OutboundDelay{};
    co_return co_await session_.testDelay(tag);
}

QCoro::Task<bool> DesktopVpnEngine::checkTunnel(std::chrono::milliseconds limit) {
    if (!_connected()) co_return false;
    // Named results: GCC 12 miscompiles a co_await inside a condition.
    const bool answers = co_await session_.answers(limit);
    if (!answers) co_return false;
    co_return process_.isProcessAlive();
}

// The kernel tells of the end the moment it happens. While connecting, the readiness wait notices it
// itself and reports the core's reason.
void DesktopVpnEngine::_handleProcessExit() {
    if (!_connected()) return;
    _dropConnection("[Desktop] sing-box process died (monitor)");
}

void DesktopVpnEngine::_dropConnection(const QString& reason) {
    qCWarning(lcTunnel).noquote() << reason;
    state_ = VpnConnectionState::disconnected;
    connectedAt_.reset();
    _stopActivity();
    _emitStatus();
    detach(process_.cleanUpAfterDeath(), lcTunnel(), "[Desktop] ");
}

void DesktopVpnEngine::_stopActivity() {
    session_.stopPolling();
    session_.cancelLogStream();
}

VpnStatus DesktopVpnEngine::_snapshot(VpnConnectionState state) const {
    VpnStatus status;
    status.state = state;
    status.connectedDuration =
        std::chrono::milliseconds(connectedAt_ ? connectedAt_->msecsTo(options_.clock->now()) : 0);
    status.serverName = serverName;
    return status;
}

void DesktopVpnEngine::_emitStatus() {
    _publish(_snapshot(state_));
}

void DesktopVpnEngine::_publishTraffic(const TrafficReading& reading) {
    VpnStatus status = _snapshot(VpnConnectionState::connected);
    status.uploadTotal = reading.uploadTotal;
    status.downloadTotal = reading.downloadTotal;
    status.uploadSpeed = reading.uploadSpeed;
    status.downloadSpeed = reading.downloadSpeed;
    status.connectionCount = reading.connectionCount;
    _publish(status);
}

void DesktopVpnEngine::_publish(const VpnStatus& status) {
    if (statusClosed_) return;
    QMetaObject::invokeMethod(
        this, [this, status] { emit statusChanged(status); }, Qt::QueuedConnection);
}

void DesktopVpnEngine::_report(QtMsgType level, const QString& line) {
    logAt(lcTunnel(), level, "[Desktop] " + line);
    _emitLogLine(line);
}

void DesktopVpnEngine::_emitLogLine(const QString& line, std::optional<LogLevel> level) {
    if (line.trimmed().isEmpty()) return;
    const QString masked = masker_.sanitizeLog(line);
    if (onLogLine) onLogLine(LogLine(masked, level));
}
